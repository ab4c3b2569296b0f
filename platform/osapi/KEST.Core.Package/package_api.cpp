// KEST.Core.Package: this package's version and state. "get" (version 1)
// answers {"id", "version"} and, for each field asked in "additional",
// {"additional": {"status": "running"|"stop"}}: running while the package
// service runs.
#include <string>

#include "kestcore/platform_package.h"
#include "kestcore/platform_service.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"

namespace KestOSPackageWebAPI {

// The id answered to the caller and the key for the version lookup; the service state is looked up
// under the separate name below.
const char kPackage[] = "Tidewell";
const char kService[] = "pkgctl-Tidewell";
const int kBadParameters = 101;

class PackageAPI {
public:
    // Only a malformed "additional" is an error. An unknown version or a stopped service still
    // gives a successful answer.
    static void Get(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto additional =
            request->GetAndCheckArray("additional", KEST::APIRequest::PARAM_OPTIONAL, nullptr);
        if (additional.IsInvalid()) {
            response->SetError(kBadParameters);
            return;
        }
        Json::Value data(Json::objectValue);
        data["id"] = kPackage;
        char version[128] = "";
        // A failed lookup gives an empty version, so the member is present in every successful
        // answer.
        data["version"] =
            WLIBPackageVersionGet(kPackage, version, sizeof version) == 0 ? version : "";
        // "additional" appears in the answer only when the request had it. Names other than
        // "status" and elements that are not text are skipped, so ["status", "x"] gives just the
        // status and ["x"] gives an empty object.
        if (additional.IsSet()) {
            Json::Value extra(Json::objectValue);
            for (const Json::Value &field : additional.Get())
                if (field.isString() && field.asString() == "status")
                    extra["status"] = WLIBServiceIsRunning(kService) ? "running" : "stop";
            data["additional"] = extra;
        }
        response->SetSuccess(data);
    }
};

}  // namespace KestOSPackageWebAPI

namespace {

const APITableEntry gTable[] = {
    {"KEST.Core.Package", 1, "get", KestOSPackageWebAPI::PackageAPI::Get},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
