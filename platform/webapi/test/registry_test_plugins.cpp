// Two small plug-ins for the registry's tests, chosen by REGISTRY_PLUGIN: a
// sound one with a method at two versions, and one whose second row names
// another API.
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"

namespace {

void answerVersion(KEST::APIRequest *request, KEST::APIResponse *response) {
    Json::Value data;
    data["version"] = request->GetAPIVersion();
    data["method"] = request->GetAPIMethod();
    response->SetSuccess(data);
}

#if REGISTRY_PLUGIN == 1
const APITableEntry gTable[] = {
    {"KEST.Test.Registry", 1, "get", answerVersion},
    {"KEST.Test.Registry", 2, "get", answerVersion},
    {"KEST.Test.Registry", 1, "only_one", answerVersion},
    {nullptr, 0, nullptr, nullptr},
};
#else
const APITableEntry gTable[] = {
    {"KEST.Test.Broken", 1, "get", answerVersion},
    {"KEST.Test.Other", 1, "set", answerVersion},
    {nullptr, 0, nullptr, nullptr},
};
#endif

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
