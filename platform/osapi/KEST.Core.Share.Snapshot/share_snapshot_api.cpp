// KEST.Core.Share.Snapshot "list" (versions 1 and 2): the snapshots of a
// share that are not hidden, in name (time) order, as {"snapshots": [{"time",
// "ruuid"}]}. With "common", only those whose "time" and "ruuid" both equal
// an element of it: the caller takes the answer as the snapshots that both
// units hold. Other parameters are accepted and not used.
#include <set>
#include <string>
#include <utility>

#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kestcore/error.h"
#include "share_snapshot_schedule.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"
#include "webapi/api_table.h"

namespace KestOSShareSnapshotWebAPI {

const int kBadParameters = 101;
const int kFailed = 400;
const int kNoShare = 402;

using Identity = std::pair<std::string, std::string>;  // time, ruuid

struct Listing {
    Json::Value snapshots = Json::Value(Json::arrayValue);
    bool filtered = false;
    std::set<Identity> common;
};

int addSnapshot(const char *snap, const WLIBSZHASH *attrs, unsigned long arg) {
    Listing *listing = reinterpret_cast<Listing *>(arg);
    const char *ruuid = WLIBCSzHashGetValue(attrs, "ruuid");
    const Identity id(snap, ruuid == nullptr ? "" : ruuid);
    if (listing->filtered && listing->common.count(id) == 0) return 1;
    Json::Value entry;
    entry["time"] = id.first;
    entry["ruuid"] = id.second;
    listing->snapshots.append(entry);
    return 1;
}

// The identities of "common"; false when it is not an array of objects with
// text "time" and "ruuid".
bool readCommon(const Json::Value &common, std::set<Identity> &out) {
    for (const Json::Value &e : common) {
        if (!e.isObject() || !e["time"].isString() || !e["ruuid"].isString()) return false;
        out.emplace(e["time"].asString(), e["ruuid"].asString());
    }
    return true;
}

class SnapshotAPI {
public:
    static void List(KEST::APIRequest *request, KEST::APIResponse *response) {
        auto name = request->GetAndCheckString("name", KEST::APIRequest::PARAM_REQUIRED, nullptr);
        auto common =
            request->GetAndCheckArray("common", KEST::APIRequest::PARAM_OPTIONAL, nullptr);
        Listing listing;
        listing.filtered = common.IsSet();
        if (name.IsInvalid() || common.IsInvalid() || !readCommon(common.Get(), listing.common)) {
            response->SetError(kBadParameters);
            return;
        }
        PKESTSHARE share = nullptr;
        if (KESTShareGet(name.Get().c_str(), &share) < 0) {
            response->SetError(WLIBCErrGet() == 0x1400   ? kNoShare
                               : WLIBCErrGet() == 0x0D00 ? kBadParameters
                                                         : kFailed);
            return;
        }
        PKESTSNAPENUM snapEnum = nullptr;
        const bool listed =
            KESTShareSnapSelectorAdd(&snapEnum, addSnapshot,
                                     reinterpret_cast<unsigned long>(&listing)) == 0 &&
            KESTShareSnapAttrSelector(&snapEnum, "!hide==true") == 0 &&
            KESTShareSnapList(share, &snapEnum) >= 0;
        KESTShareSnapEnumFree(snapEnum);
        KESTShareFree(share);
        if (!listed) {
            response->SetError(kFailed);
            return;
        }
        Json::Value data;
        data["snapshots"] = listing.snapshots;
        response->SetSuccess(data);
    }
};

}  // namespace KestOSShareSnapshotWebAPI

namespace {

const APITableEntry gTable[] = {
    {"KEST.Core.Share.Snapshot", 1, "list", KestOSShareSnapshotWebAPI::SnapshotAPI::List},
    {"KEST.Core.Share.Snapshot", 2, "list", KestOSShareSnapshotWebAPI::SnapshotAPI::List},
    {"KEST.Core.Share.Snapshot", 1, "get_schedule", KestOSShareSnapshotWebAPI::GetSchedule},
    {"KEST.Core.Share.Snapshot", 1, "set_schedule", KestOSShareSnapshotWebAPI::SetSchedule},
    {nullptr, 0, nullptr, nullptr},
};

}  // namespace

extern "C" KEST_WEBAPI_EXPORT const APITableEntry *GetAPITable() { return gTable; }
