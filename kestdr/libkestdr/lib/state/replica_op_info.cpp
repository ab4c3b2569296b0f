/*
 * Tracks which operation holds a plan and which process works on it, using the plan's row as a
 * lock shared between processes. Claim takes the row with a conditional update, SetWorker can hand
 * the claim to another process, and Release or ForceRelease gives it back. A reader compares the
 * stored pid and start time with the running process, so an operation whose worker died does not
 * block the plan for good.
 */
#include <signal.h>
#include <unistd.h>

#include "json_ext.h"
#include "kestdr/err.h"
#include "kestdr/op_status.h"
#include "plan_row.h"
#include "plan_tables.h"
#include "worker_identity.h"

namespace KestDR {

namespace {

namespace C = PlanColumn;

// The extra column is not among these values, so what the last operation left there can still be
// read after a release, until the next Claim empties it.
KestDRCore::SqliteValueList readyValues() {
    KestDRCore::SqliteValueList values;
    values.AddValue(C::OP_STATUS, DR_OP_READY);
    values.AddValue(C::OP_PID, 0);
    values.AddValue(C::OP_START_TIME, 0);
    values.AddValue(C::OP_TASK_ID, "");
    return values;
}

}  // namespace

// A status whose worker is gone is replaced by a default one; the raw getters are there for
// callers that need what the row says.
PlanOPStatus ReplicaOPInfo::GetOPStatus() const {
    return workerGone_ ? PlanOPStatus() : PlanOPStatus(opStatus_);
}

Json::Value ReplicaOPInfo::ToJson() const {
    Json::Value json(Json::objectValue);
    const PlanOPStatus status = GetOPStatus();
    json["op_status"] = status.GetValue();
    json["op_status_str"] = status.ToStr();
    json["plan_status"] = planStatus_;
    json["task_id"] = status.IsReady() ? std::string() : taskId_;
    json["worker_pid"] = status.IsReady() ? 0 : static_cast<int>(pid_);
    json["extra"] = extra_;
    return json;
}

bool ReplicaOPInfoAccessor::GetReplicaOPInfo(ReplicaOPInfo &info) {
    KestDRCore::SqliteValueList row;
    if (!SelectPlanRow(planId_,
                       {C::OP_STATUS, C::SITE_OP_STATUS, C::OP_PID, C::OP_START_TIME, C::OP_TASK_ID,
                        C::EXTRA, "status"},
                       row, *this))
        return false;
    ReplicaOPInfo got;
    long long pid = 0, start = 0;
    std::string extra;
    row.GetValue(C::OP_STATUS, got.opStatus_);
    row.GetValue(C::SITE_OP_STATUS, got.siteOpStatus_);
    row.GetValue(C::OP_PID, pid);
    row.GetValue(C::OP_START_TIME, start);
    row.GetValue(C::OP_TASK_ID, got.taskId_);
    row.GetValue("status", got.planStatus_);
    // The parse result is not checked: extra text that does not read does not fail the whole read.
    if (row.GetValue(C::EXTRA, extra) && !extra.empty()) JsonExt::fromString(extra, got.extra_);
    got.pid_ = static_cast<pid_t>(pid);
    got.startTime_ = static_cast<unsigned long long>(start);
    // A ready row has no worker to miss, so only a busy row can be marked gone.
    got.workerGone_ = got.opStatus_ != DR_OP_READY && !IsWorkerAlive(got.pid_, got.startTime_);
    info = got;
    return true;
}

// A failed read yields a default-built info; the error code tells it from a real row.
ReplicaOPInfo ReplicaOPInfoAccessor::GetReplicaOPInfo() {
    ReplicaOPInfo info;
    GetReplicaOPInfo(info);
    return info;
}

PlanOPStatus ReplicaOPInfoAccessor::GetOPStatus() { return GetReplicaOPInfo().GetOPStatus(); }

PlanOPStatus ReplicaOPInfoAccessor::GetRawPlanOPInfo() {
    return GetReplicaOPInfo().GetRawOPStatus();
}

PlanOPStatus ReplicaOPInfoAccessor::GetRawSiteOPInfo() {
    return GetReplicaOPInfo().GetRawSiteOPStatus();
}

// Takes the plan in two conditional updates, so that of several processes claiming at once only
// one wins. Say the row holds a sync by dead pid 4321 and two claimers both see it gone. Each
// tries to clear exactly that pid and start time, then to write its own claim where the status is
// ready. The first write changes one row; the second finds the status busy, changes none and ends
// with PLAN_BUSY.
bool ReplicaOPInfoAccessor::Claim(const PlanOPStatus &status, pid_t pid,
                                  const std::string &taskId) {
    if (status.IsReady() || pid <= 0) {
        SetErr(ERR::BAD_PARAMETER, "nothing to claim");
        return false;
    }
    ReplicaOPInfo info;
    if (!GetReplicaOPInfo(info)) return false;
    if (info.workerGone_) {
        // Clear the dead worker's status, only if it is still the same one.
        const KestDRCore::SqliteAnd same(
            KestDRCore::SqliteEqual(C::OP_STATUS, info.opStatus_),
            KestDRCore::SqliteAnd(
                KestDRCore::SqliteEqual(C::OP_PID, static_cast<long long>(info.pid_)),
                KestDRCore::SqliteEqual(C::OP_START_TIME,
                                        static_cast<long long>(info.startTime_))));
        // Zero changed rows is no failure: another claimer cleared the row first, and the update
        // below decides who gets it.
        if (UpdatePlanRow(planId_, readyValues(), &same, *this) < 0) return false;
    }
    KestDRCore::SqliteValueList values;
    values.AddValue(C::OP_STATUS, status.GetValue());
    values.AddValue(C::OP_PID, static_cast<long long>(pid));
    // If pid has already ended, this stores 0, which IsWorkerAlive never accepts, so the claim
    // reads as gone and can be taken over.
    values.AddValue(C::OP_START_TIME, static_cast<long long>(ProcessStartTime(pid)));
    values.AddValue(C::OP_TASK_ID, taskId);
    values.AddValue(C::EXTRA, "");
    const KestDRCore::SqliteEqual ready(C::OP_STATUS, DR_OP_READY);
    const int changed = UpdatePlanRow(planId_, values, &ready, *this);
    if (changed < 0) return false;
    if (changed == 0) {
        SetErr(ERR::PLAN_BUSY, planId_);
        return false;
    }
    return true;
}

// Changes only the process behind an existing claim; its status and task id stay. False when the
// plan is not busy or the write fails.
bool ReplicaOPInfoAccessor::SetWorker(pid_t pid) {
    KestDRCore::SqliteValueList values;
    values.AddValue(C::OP_PID, static_cast<long long>(pid));
    values.AddValue(C::OP_START_TIME, static_cast<long long>(ProcessStartTime(pid)));
    const KestDRCore::SqliteCondition busy("op_status != 0");
    return UpdatePlanRow(planId_, values, &busy, *this) == 1;
}

bool ReplicaOPInfoAccessor::SetExtra(const Json::Value &extra) {
    KestDRCore::SqliteValueList values;
    values.AddValue(C::EXTRA, JsonExt::toString(extra));
    return UpdatePlanRow(planId_, values, nullptr, *this) == 1;
}

bool ReplicaOPInfoAccessor::Release(const PlanOPStatus &status) {
    // Releases only while the row still shows the caller's operation: a late release of a sync
    // leaves a failover claimed since then alone and returns false.
    const KestDRCore::SqliteEqual same(C::OP_STATUS, status.GetValue());
    return UpdatePlanRow(planId_, readyValues(), &same, *this) == 1;
}

// Has no condition on the status, so it also drops the claim of a worker that is still running.
bool ReplicaOPInfoAccessor::ForceRelease() {
    return UpdatePlanRow(planId_, readyValues(), nullptr, *this) == 1;
}

}  // namespace KestDR

namespace KestDR {

// Ends the process but leaves the row as it is: the status then reads as gone, and the next Claim
// or a release clears it. True also when there was nothing to kill.
bool ReplicaOPInfoAccessor::KillWorker() {
    ReplicaOPInfo info;
    if (!GetReplicaOPInfo(info)) return false;
    if (info.opStatus_ == DR_OP_READY || info.workerGone_) return true;
    // The worker cannot kill itself here, as it would not live to report the result.
    if (info.pid_ == getpid()) return false;
    // The pid is above 0 at this point, because a busy row with any other pid was already marked
    // gone. That matters since kill with 0 or a negative pid signals whole process groups.
    kill(info.pid_, SIGKILL);
    // The worker is not our child: wait until the kernel lets it go.
    for (int i = 0; i < 600; ++i) {
        if (!IsWorkerAlive(info.pid_, info.startTime_)) return true;
        usleep(50 * 1000);
    }
    SetErr(ERR::UNKNOWN, "the worker did not end");
    return false;
}

}  // namespace KestDR
