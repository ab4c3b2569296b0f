// KEST.Core.Farlink: this unit's relay service settings. "get" answers
// {"enabled", "server_alias"} from /usr/kest/etc/osapi/farlink.conf, e.g.
// {"enabled": true, "server_alias": "my-nas"}; without the file relaying is off.
#include <fstream>
#include <iterator>
#include <string>

#include "json_ext.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"

namespace KestOSFarlinkWebAPI {

const char *const kConfigPath = "/usr/kest/etc/osapi/farlink.conf";

class FarlinkAPI {
public:
    static void Get(KEST::APIRequest *, KEST::APIResponse *response) {
        bool enabled = false;
        std::string alias;
        std::ifstream in(kConfigPath);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Json::Value config;
        if (JsonExt::fromString(text, config)) {
            JsonExt::getBool(config, "enabled", enabled);
            JsonExt::getString(config, "server_alias", alias);
        }
        Json::Value data(Json::objectValue);
        data["enabled"] = enabled;
        data["server_alias"] = alias;
        response->SetSuccess(data);
    }
};

}  // namespace KestOSFarlinkWebAPI

namespace {

const APITableEntry gTable[] = {
    {"KEST.Core.Farlink", 1, "get", KestOSFarlinkWebAPI::FarlinkAPI::Get},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
