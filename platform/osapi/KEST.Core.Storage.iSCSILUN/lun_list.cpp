/*
 * Answers every LUN the iSCSI layer enumerates, each turned into JSON by lunToResponse, with their
 * count as "total".
 */
#include "iscsilun_methods.h"

namespace KestOSiSCSILunWebAPI {

void List(KEST::APIRequest *request, KEST::APIResponse *response) {
    auto additional =
        request->GetAndCheckArray("additional", KEST::APIRequest::PARAM_OPTIONAL, nullptr);
    if (additional.IsInvalid()) {
        response->SetError(kBadParameters);
        return;
    }
    PKESTISCSILUN luns = nullptr;
    int count = 0;
    if (KESTiSCSILunEnum(&luns, &count) != 0) {
        response->SetError(errorCode());
        return;
    }
    // Without "additional" an empty array is passed, so the LUNs carry just their basic members.
    const Json::Value names = additional.IsSet() ? additional.Get() : Json::Value(Json::arrayValue);
    Json::Value data(Json::objectValue);
    data["luns"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < count; ++i) data["luns"].append(lunToResponse(luns[i], names));
    data["total"] = count;
    // Freed only after the loop, which reads the records.
    KESTiSCSILunListFree(luns);
    response->SetSuccess(data);
}

}  // namespace KestOSiSCSILunWebAPI
