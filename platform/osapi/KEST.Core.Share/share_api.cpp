// KEST.Core.Share (version 1): "get" answers {"name", "vol_path"} of a share,
// "delete" deletes it with its snapshots on the storage layer's road: the
// share replicas' validation and the DR plans' hard check first (a refusal
// answers 406 with {"reason", "warnings"} and changes nothing), then the
// DR hooks; a success carries {"warnings", "hook_failures"} when there were
// any. Names go to the storage layer, which refuses anything but a share name
// before touching a path.
#include <string>

#include "kest_share.h"
#include "kestcore/error.h"
#include "road/share_road.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"

namespace KestOSShareWebAPI {

const int kBadParameters = 101;
const int kFailed = 400;
const int kNoShare = 402;
const int kRefused = 406;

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
        KestStorage::ChangeAsk ask;
        const KestStorage::ChangeResult result =
            KestStorage::ShareRoad::Delete(name.Get().c_str(), ask);
        Json::Value said = ask.ToJson();
        if (result == KestStorage::ChangeResult::Failed) {
            response->SetError(errorCode());
        } else if (result == KestStorage::ChangeResult::Refused) {
            said["reason"] = ask.Refusal();
            response->SetError(kRefused, said);
        } else {
            response->SetSuccess(said.empty() ? Json::Value() : said);
        }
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
