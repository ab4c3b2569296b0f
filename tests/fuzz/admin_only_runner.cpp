// The web API runner answered in process for the plug-in fuzz targets: the
// account "admin" exists, every other call fails as a runner that cannot
// start would. The executable exports this definition, which takes the place
// of the library's own in the loaded plug-ins.
#include <json/json.h>

#include <string>

#include "webapi/api_runner.h"

int KEST::APIRunner::Exec(Json::Value &out, const std::string &api, int, const std::string &method,
                          const Json::Value &params, const std::string &) {
    const bool admin = api == "KEST.Core.User" && method == "get" && params.isObject() &&
                       params["name"] == "admin";
    out = Json::Value(Json::objectValue);
    out["success"] = admin;
    if (admin) {
        out["data"] = Json::Value(Json::objectValue);
        return 0;
    }
    out["error"]["code"] = 100;
    return -1;
}
