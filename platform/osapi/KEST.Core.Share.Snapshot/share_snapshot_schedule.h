// KEST.Core.Share.Snapshot "get_schedule" and "set_schedule" (version 1).
#pragma once

#include "webapi/api_request.h"
#include "webapi/api_response.h"

namespace KestOSShareSnapshotWebAPI {

// {"name"}: the share's snapshot schedule, with "task_id" while its
// scheduler task exists.
void GetSchedule(KEST::APIRequest *request, KEST::APIResponse *response);
// {"name", "task_id", schedule members...}: keeps the members as the share's
// schedule; "task_id" -1 makes a new scheduler task, the share's live task
// id keeps it, any other id is refused (101). With "repeat_min" (and
// "week_days") the task takes a snapshot of the share at those times
// (snap_sched_store.h); times out of range are refused (101).
void SetSchedule(KEST::APIRequest *request, KEST::APIResponse *response);

}  // namespace KestOSShareSnapshotWebAPI
