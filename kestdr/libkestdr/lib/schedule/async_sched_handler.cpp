/*
 * Keeps a plan's sync policy and the scheduler task that carries it out in step. The plan's row
 * holds both the policy text and the task id, written in one update, and the id is the only link
 * back to the task. Set creates the new task before it touches the row and removes the old one
 * last, while Remove takes the task away before it clears the row.
 */
#include <syslog.h>

#include "json_ext.h"
#include "kestcore/error.h"
#include "kestdr/err.h"
#include "kestdr/schedule.h"
#include "kestscheduler/kest_scheduler.h"
#include "plan_row.h"
#include "plan_tables.h"

namespace KestDR {

namespace {

namespace C = PlanColumn;

// Writes the policy column and the task column together.
bool store(const std::string &planId, const std::string &policy, int taskId,
           KestDRCore::ErrRecorder &err) {
    KestDRCore::SqliteValueList values;
    values.AddValue(C::SYNC_POLICY, policy);
    values.AddValue(C::SCHED_TASK_ID, taskId);
    return UpdatePlanRow(planId, values, nullptr, err) == 1;
}

// The scheduler runs the plan's scheduled sync with the DR plan tool, at the
// policy's times.
int createSyncTask(const std::string &planId, const Schedule &schedule) {
    // The command line becomes "kestdr plan schedsync <plan id>"; the null pointer marks the end
    // of the arguments.
    static const char kTool[] = "/var/packages/Tidewell/target/bin/kestdr";
    const KESTSCHEDTIME when = {schedule.GetRepeatMin(), schedule.GetRepeatWeekDays()};
    const char *const argv[] = {kTool, "plan", "schedsync", planId.c_str(), nullptr};
    return KESTSchedTaskCreateRun(planId.c_str(), "sync", &when, argv);
}

// True means no such task is left, which includes an id below 1, the mark for a plan without a
// task.
bool removeTask(int taskId) {
    if (taskId < 1 || KESTSchedTaskRemove(taskId) >= 0) return true;
    // A task the scheduler no longer has is as good as removed.
    if (WLIBCErrGet() == WLIBC_ERR_NOT_EXIST) return true;
    syslog(LOG_ERR, "%s:%d KESTSchedTaskRemove(%d) failed [0x%04X %s:%d]", __FILE__, __LINE__,
           taskId, WLIBCErrGet(), WLIBCErrorGetFile() ? WLIBCErrorGetFile() : "",
           WLIBCErrorGetLine());
    return false;
}

}  // namespace

int AsyncSchedHandler::GetTaskId() {
    KestDRCore::SqliteValueList row;
    // -1 stands both for "no task" and for a failed read, so callers check the error code to tell
    // them apart.
    int id = -1;
    if (SelectPlanRow(planId_, {C::SCHED_TASK_ID}, row, *this)) row.GetValue(C::SCHED_TASK_ID, id);
    return id;
}

// Falls back to a default-built policy when the column is empty or its text does not read;
// FromResponse changes its object only on success.
AsyncSchedulePolicy AsyncSchedHandler::GetPolicy() {
    AsyncSchedulePolicy policy;
    KestDRCore::SqliteValueList row;
    std::string text;
    Json::Value json;
    if (SelectPlanRow(planId_, {C::SYNC_POLICY}, row, *this) &&
        row.GetValue(C::SYNC_POLICY, text) && !text.empty() && JsonExt::fromString(text, json))
        policy.FromResponse(json);
    return policy;
}

// A disabled policy still counts as set because its text is stored; only an empty column, as
// Remove leaves it, does not.
bool AsyncSchedHandler::IsSet() {
    KestDRCore::SqliteValueList row;
    std::string text;
    return SelectPlanRow(planId_, {C::SYNC_POLICY}, row, *this) &&
           row.GetValue(C::SYNC_POLICY, text) && !text.empty();
}

bool AsyncSchedHandler::Set(const AsyncSchedulePolicy &policy) {
    if (!policy.IsValid()) {
        SetErr(ERR::BAD_PARAMETER, "invalid schedule policy");
        return false;
    }
    const int oldTask = GetTaskId();
    // Without this stop, a failed read would look like "no task" and the old task would keep
    // running with no row naming it.
    if (GetErrCode() != 0) return false;
    // A disabled policy keeps -1: the row is then stored without a task and only the old task is
    // removed.
    int task = -1;
    if (policy.IsEnabled()) {
        task = createSyncTask(planId_, policy.GetSchedule());
        if (task < 1) {
            SetErr(ERR::SCHEDULE_ERROR, "cannot create the scheduler task");
            return false;
        }
    }
    if (!store(planId_, policy.ToStr(), task, *this)) {
        // The row still names the old task, so the new one has to go or the plan would be synced
        // by both.
        removeTask(task);
        return false;
    }
    // By now the row holds the new policy and task, so a failure here reports the old task that
    // stayed, not a policy that was refused.
    if (!removeTask(oldTask)) {
        SetErr(ERR::SCHEDULE_ERROR, "cannot remove the old scheduler task");
        return false;
    }
    return true;
}

bool AsyncSchedHandler::Remove() {
    const int task = GetTaskId();
    if (GetErrCode() != 0) return false;
    if (!removeTask(task)) {
        SetErr(ERR::SCHEDULE_ERROR, "cannot remove the scheduler task");
        return false;
    }
    // The id is cleared only after the task is gone; when the removal fails, the row still names
    // the task and Remove can be called again.
    return store(planId_, "", -1, *this);
}

}  // namespace KestDR
