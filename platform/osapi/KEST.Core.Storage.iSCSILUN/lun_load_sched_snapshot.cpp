/*
 * Reads a LUN's stored snapshot schedule, and holds the store and the LUN lookup that
 * SetSchedSnapshot uses too. The store's key is the lid as decimal text, so reader and writer must
 * both form it that way.
 */
#include <string>
#include <vector>

#include "iscsilun_methods.h"
#include "lun_sched.h"

namespace KestOSiSCSILunWebAPI {

namespace {

// A LUN's scheduled snapshot, taken by the iSCSI layer.
std::vector<std::string> takeSnapshot(const std::string &lid) {
    return {"/usr/sbin/kest-iscsi", "lun-snap-take", lid};
}

}  // namespace

const KestOSSnapSched::Store &lunSchedStore() {
    static const KestOSSnapSched::Store store("/usr/kest/etc/osapi/lun_snap_sched.json", "lun",
                                              takeSnapshot);
    return store;
}

// On false the response already holds the error, so the caller must simply return. Ids below 1 are
// refused without asking the iSCSI layer.
bool existingLun(KEST::APIRequest *request, KEST::APIResponse *response, KESTISCSILUN *lun) {
    auto lid = request->GetAndCheckInt("lid", KEST::APIRequest::PARAM_REQUIRED, nullptr);
    if (lid.IsInvalid() || lid.Get() < 1) {
        response->SetError(kBadParameters);
        return false;
    }
    if (KESTiSCSILunGetByLid(lid.Get(), 0, lun) != 0) {
        response->SetError(errorCode());
        return false;
    }
    return true;
}

void LoadSchedSnapshot(KEST::APIRequest *request, KEST::APIResponse *response) {
    KESTISCSILUN lun;
    if (!existingLun(request, response, &lun)) return;
    Json::Value sched;
    int taskId = -1;
    if (!lunSchedStore().Get(std::to_string(lun.lid), sched, taskId)) {
        response->SetError(kFailed);
        return;
    }
    // A schedule without a "general" object gets an empty one, so that "tid" has a place and
    // callers can rely on the member.
    if (!sched["general"].isObject()) sched["general"] = Json::Value(Json::objectValue);
    if (taskId >= 1) sched["general"]["tid"] = taskId;
    response->SetSuccess(sched);
}

}  // namespace KestOSiSCSILunWebAPI
