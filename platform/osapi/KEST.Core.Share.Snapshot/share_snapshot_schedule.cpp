/*
 * Answers and changes the snapshot schedule of a share. Both handlers first pass through
 * existingShare, which answers the error itself when the share can't be had, and then use the one
 * store with the share's name as key. The scheduler task id travels apart from the schedule:
 * SetSchedule takes it out of the parameters and GetSchedule adds it back.
 */
#include "share_snapshot_schedule.h"

#include <string>
#include <vector>

#include "kest_share.h"
#include "kestcore/error.h"
#include "snap_sched_store.h"

namespace KestOSShareSnapshotWebAPI {

namespace {

const int kBadParameters = 101;
const int kFailed = 400;
const int kNoShare = 402;

// A share's scheduled snapshot, taken as the share management takes one.
std::vector<std::string> takeSnapshot(const std::string &share) {
    return {"/usr/sbin/kest-storage", "snap-take", "share", share};
}

// Built on the first call and then shared by both handlers, so reads and writes go through the
// same object.
const KestOSSnapSched::Store &store() {
    static const KestOSSnapSched::Store s("/usr/kest/etc/osapi/share_snap_sched.json", "share",
                                          takeSnapshot);
    return s;
}

// The name of an existing share, or an error answered.
bool existingShare(KEST::APIRequest *request, KEST::APIResponse *response, std::string &name) {
    auto param = request->GetAndCheckString("name", KEST::APIRequest::PARAM_REQUIRED, nullptr);
    if (param.IsInvalid()) {
        response->SetError(kBadParameters);
        return false;
    }
    // The record is fetched only to prove that the share exists, and is freed at once; the name
    // handed on is the request's own text.
    PKESTSHARE share = nullptr;
    if (KESTShareGet(param.Get().c_str(), &share) < 0) {
        response->SetError(WLIBCErrGet() == 0x1400   ? kNoShare
                           : WLIBCErrGet() == 0x0D00 ? kBadParameters
                                                     : kFailed);
        return false;
    }
    KESTShareFree(share);
    name = param.Get();
    return true;
}

}  // namespace

void GetSchedule(KEST::APIRequest *request, KEST::APIResponse *response) {
    std::string name;
    if (!existingShare(request, response, name)) return;
    Json::Value sched;
    int taskId = -1;
    if (!store().Get(name, sched, taskId)) {
        response->SetError(kFailed);
        return;
    }
    // taskId stays below 1 when there is no task, and the member is then left out.
    if (taskId >= 1) sched["task_id"] = taskId;
    response->SetSuccess(sched);
}

void SetSchedule(KEST::APIRequest *request, KEST::APIResponse *response) {
    std::string name;
    if (!existingShare(request, response, name)) return;
    auto taskId = request->GetAndCheckInt("task_id", KEST::APIRequest::PARAM_REQUIRED, nullptr);
    // removeMember below needs an object, so other parameters are refused here.
    if (taskId.IsInvalid() || !request->GetParams().isObject()) {
        response->SetError(kBadParameters);
        return;
    }
    // What remains after the two removals is the schedule. {"name": "a", "task_id": -1,
    // "repeat_min": 60} is stored as {"repeat_min": 60}.
    Json::Value sched = request->GetParams();
    sched.removeMember("name");
    sched.removeMember("task_id");
    switch (store().Set(name, sched, taskId.Get())) {
        case KestOSSnapSched::OK:
            response->SetSuccess();
            break;
        case KestOSSnapSched::BAD_TASK:
        case KestOSSnapSched::BAD_TIMES:
            response->SetError(kBadParameters);
            break;
        default:
            response->SetError(kFailed);
    }
}

}  // namespace KestOSShareSnapshotWebAPI
