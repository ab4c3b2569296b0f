// KEST.Core.System: the unit's system information. "info" (version 2)
// answers the firmware version "<version>-<build>", read from
// /usr/kest/etc/osapi/system.conf, a JSON object such as
// {"version": "7.2", "build": 7400}; a missing file or member gives the
// defaults.
#include <fstream>
#include <iterator>
#include <string>

#include "json_ext.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"

namespace KestOSSystemWebAPI {

const char *const kConfigPath = "/usr/kest/etc/osapi/system.conf";
const char *const kDefaultVersion = "7.2";
const int kDefaultBuild = 7400;
const int kBadParameters = 101;

class SystemAPI {
public:
    static void Info(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto type = request->GetAndCheckString("type", KEST::APIRequest::PARAM_OPTIONAL, nullptr);
        if (type.IsInvalid()) {
            response->SetError(kBadParameters);
            return;
        }
        std::string version = kDefaultVersion;
        int build = kDefaultBuild;
        std::ifstream in(kConfigPath);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Json::Value config;
        if (JsonExt::fromString(text, config)) {
            JsonExt::getString(config, "version", version);
            JsonExt::getInt(config, "build", build);
        }
        Json::Value data;
        data["firmware_ver"] = version + "-" + std::to_string(build);
        response->SetSuccess(data);
    }
};

}  // namespace KestOSSystemWebAPI

namespace {

const APITableEntry gTable[] = {
    {"KEST.Core.System", 2, "info", KestOSSystemWebAPI::SystemAPI::Info},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
