// KEST.Core.Share (version 1): "get" answers {"name", "vol_path"} of a share,
// "delete" deletes it with its snapshots. Names go to the storage layer,
// which refuses anything but a share name before touching a path.
#include <string>

#include "kest_share.h"
#include "kestcore/error.h"
#include "kestcore/platform_mresult.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"

namespace KestOSShareWebAPI {

const int kBadParameters = 101;
const int kFailed = 400;
const int kNoShare = 402;

// The answer's code for a failure of the storage layer.
int errorCode() {
    switch (WLIBCErrGet()) {
        case 0x0D00:
            return kBadParameters;
        case 0x1400:
            return kNoShare;
        default:
            return kFailed;
    }
}

class ShareAPI {
public:
    static void Get(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto name = request->GetAndCheckString("name", KEST::APIRequest::PARAM_REQUIRED, nullptr);
        if (name.IsInvalid()) {
            response->SetError(kBadParameters);
            return;
        }
        PKESTSHARE share = nullptr;
        if (KESTShareGet(name.Get().c_str(), &share) < 0) {
            response->SetError(errorCode());
            return;
        }
        Json::Value data;
        data["name"] = share->szName;
        data["vol_path"] = share->szVolume;
        KESTShareFree(share);
        response->SetSuccess(data);
    }

    static void Delete(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto name = request->GetAndCheckString("name", KEST::APIRequest::PARAM_REQUIRED, nullptr);
        if (name.IsInvalid()) {
            response->SetError(kBadParameters);
            return;
        }
        PWLIBSZLIST names = WLIBCSzListAlloc(512);
        PWLIBCMRESULT result = WLIBCMResultAlloc(1);
        int rc =
            names == nullptr || result == nullptr || WLIBCSzListPush(&names, name.Get().c_str()) < 0
                ? -1
                : KESTShareDelete(names, 1, result);
        WLIBCSzListFree(names);
        WLIBCMResultFree(result);
        if (rc < 0)
            response->SetError(errorCode());
        else
            response->SetSuccess();
    }
};

}  // namespace KestOSShareWebAPI

namespace {

const APITableEntry gTable[] = {
    {"KEST.Core.Share", 1, "get", KestOSShareWebAPI::ShareAPI::Get},
    {"KEST.Core.Share", 1, "delete", KestOSShareWebAPI::ShareAPI::Delete},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
