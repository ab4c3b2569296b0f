/*
 * Stores a LUN's schedule and then writes the resulting task id into the LUN record. The order
 * matters, because the id is known only once the store has accepted the schedule.
 */
#include <string>

#include "iscsilun_methods.h"
#include "lun_sched.h"

namespace KestOSiSCSILunWebAPI {

void SetSchedSnapshot(KEST::APIRequest *request, KEST::APIResponse *response) {
    KESTISCSILUN lun;
    if (!existingLun(request, response, &lun)) return;
    auto general = request->GetAndCheckObject("general", KEST::APIRequest::PARAM_REQUIRED, nullptr);
    // A missing "tid" reads as null and is refused here too.
    if (general.IsInvalid() || !general.Get()["tid"].isInt()) {
        response->SetError(kBadParameters);
        return;
    }
    Json::Value sched = request->GetParams();
    sched.removeMember("lid");
    // The task id is passed to Set on its own and kept out of the stored schedule;
    // LoadSchedSnapshot puts the current one back.
    sched["general"].removeMember("tid");
    int task = -1;
    switch (
        lunSchedStore().Set(std::to_string(lun.lid), sched, general.Get()["tid"].asInt(), &task)) {
        case KestOSSnapSched::OK:
            break;
        case KestOSSnapSched::BAD_TASK:
        case KestOSSnapSched::BAD_TIMES:
            response->SetError(kBadParameters);
            return;
        default:
            response->SetError(kFailed);
            return;
    }
    // The record names the LUN's task too, for those who read the LUN itself.
    lun.schedTaskId = task;
    // The LUN fetched by existingLun is written back with just its task id changed.
    if (KESTiSCSILunUpdate(&lun) != 0) {
        response->SetError(errorCode());
        return;
    }
    response->SetSuccess();
}

}  // namespace KestOSiSCSILunWebAPI
