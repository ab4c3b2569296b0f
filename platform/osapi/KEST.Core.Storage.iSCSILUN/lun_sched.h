// KEST.Core.Storage.iSCSILUN snapshot schedules (version 1). A LUN's
// schedule is an object whose "general" member carries "tid", its scheduler
// task, while that task exists; the LUN record's schedule task id follows it.
#pragma once

#include "kest_iscsi.h"
#include "snap_sched_store.h"
#include "webapi/api_request.h"
#include "webapi/api_response.h"

namespace KestOSiSCSILunWebAPI {

const KestOSSnapSched::Store &lunSchedStore();

// The LUN named by the "lid" parameter into *lun, or an error answered.
bool existingLun(KEST::APIRequest *request, KEST::APIResponse *response, KESTISCSILUN *lun);

// "load_sched_snapshot" {"lid"}: the LUN's schedule.
void LoadSchedSnapshot(KEST::APIRequest *request, KEST::APIResponse *response);
// "set_sched_snapshot" {"lid", "general": {"tid", ...}, ...}: keeps the
// schedule; "tid" -1 makes a new task, the LUN's live task keeps it, any
// other is refused (101). With "repeat_min" (and "week_days") the task takes
// a snapshot of the LUN at those times (snap_sched_store.h); times out of
// range are refused (101).
void SetSchedSnapshot(KEST::APIRequest *request, KEST::APIResponse *response);

}  // namespace KestOSiSCSILunWebAPI
