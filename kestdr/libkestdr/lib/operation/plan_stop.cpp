#include <unistd.h>

#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "kestdr/task.h"
#include "plan_check.h"
#include "plan_replica.h"

namespace KestDR {
namespace Operation {

namespace {

// A sync is paused rather than stopped: the DR site keeps its checkpoint,
// from which the next sync, sending the same snapshot first, resumes.
void endTransfer(const DRPlan &plan, const PlanOPStatus &status) {
    auto replica =
        status.IsSync() ? MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId()) : nullptr;
    if (replica && replica->isValid())
        replica->Pause();
    else
        StopPlanTransfer(plan.GetTargetType(), plan.GetReplicaId());
}

// How long a sync's worker is given to end by itself once its transfer was
// paused; it looks at its task at every poll of the transfer.
constexpr int kWorkerEndSeconds = 30;

// A sync's worker ends by itself once its task ended: what it took is
// pending by then (a kill between its snapshot and the pending entry would
// leave the snapshot neither pending nor sent), and its report says the
// stop's end. True once the plan's operation is over.
bool workerEnded(ReplicaOPInfoAccessor &accessor, const std::string &taskId) {
    for (int i = 0; i < kWorkerEndSeconds * 10; ++i) {
        ReplicaOPInfo now;
        if (!accessor.GetReplicaOPInfo(now)) return false;
        if (now.GetOPStatus().IsReady() || now.GetTaskId() != taskId) return true;
        usleep(100 * 1000);
    }
    return false;
}

}  // namespace

PlanStop::PlanStop(const std::string &planId, bool forFailover)
    : planId_(planId), forFailover_(forFailover) {}

bool PlanStop::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this)) return false;
    ReplicaOPInfoAccessor accessor(planId_);
    ReplicaOPInfo info;
    if (!accessor.GetReplicaOPInfo(info)) {
        SetErr(accessor.GetErrCode(), accessor.GetErrMsg());
        return false;
    }
    response_ = Json::Value(Json::objectValue);
    const PlanOPStatus status = info.GetOPStatus();
    if (status.IsReady()) {
        response_["stopped"] = false;
        return true;
    }
    if (!IsStoppable(status))
        return Fail(ERR::NOT_STOPPABLE,
                    "a " + status.ToStr() + " runs: only a sync, an export or an import stops");
    // The task's end first: the worker, seeing its transfer fail, or a reader
    // finding the worker gone would otherwise end it with another cause.
    Json::Value result(Json::objectValue);
    const bool cutByFailover = forFailover_ && status.IsSync();
    result["err_code"] = static_cast<int>(cutByFailover ? ERR::WRONG_STATE : ERR::SUCCESS);
    if (cutByFailover)
        result["err_msg"] = "the sync was cut: the DR site (" + plan.GetDRSiteId() +
                            ") fails over; its copy becomes writable: reprotect from there, or "
                            "undo the failover there; what the sync took stays pending for the "
                            "next sync";
    PlanTask(info.GetTaskId()).Finish(cutByFailover ? PlanTask::FAILED : PlanTask::STOPPED, result);
    // The transfer (its own processes), then the worker that follows it.
    endTransfer(plan, status);
    const bool ended = status.IsSync() && workerEnded(accessor, info.GetTaskId());
    if (!ended && !accessor.KillWorker()) {
        SetErr(accessor.GetErrCode(), accessor.GetErrMsg());
        return false;
    }
    // A worker that ended released the plan itself (which another step may
    // hold by now).
    if (!ended) accessor.ForceRelease();
    KestDRLog::AddLog(KestDRLog::LEVEL_INFO, 1, 3, {"plan", planId_, "stopped", status.ToStr()});
    response_["stopped"] = true;
    return true;
}

}  // namespace Operation
}  // namespace KestDR
