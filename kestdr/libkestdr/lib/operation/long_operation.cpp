/*
 * Runs a long plan operation between a claim on the plan's status, taken first, and its release,
 * done last. RunLongOperation claims the status, creates the task and passes finish to a worker,
 * or calls it in place. Once the work has started, finish owns the closing steps; the releases in
 * RunLongOperation cover only work that never began.
 */
#include "long_operation.h"

#include <unistd.h>

#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "kestdr/task.h"
#include "kestdrcore/uuid.h"
#include "peer_call.h"
#include "plan_roles.h"
#include "site_fetch.h"
#include "site_op_step.h"
#include "worker.h"

namespace KestDR {

namespace {

// A sync or switchover that failed while the other site deleted the plan (a
// delete there while this site could not be asked) says so, keeping what
// the transfer said beside it: nothing else names the deletion here.
void nameDeletion(const std::string &planId, DRPlanOPStatus status, int &ret, Json::Value &result) {
    if (ret == ERR::SUCCESS || (status != DR_OP_SYNC && status != DR_OP_SWITCHOVER)) return;
    DRPlan plan;
    if (!PlanDB().Get(planId, plan) || plan.IsToLocal()) return;
    // A peer recorded as unreachable is probed first, so that an old record does not decide the
    // question below.
    ProbePeerIfHeldDown(RemoteCredId(plan));
    const Cache::PeerOutcome asked = Cache::AskRemoteSite(plan);
    if (asked.code != ERR::PEER_PLAN_GONE) return;
    // The transfer's own message moves aside before err_msg is overwritten; ret is a reference, so
    // finish logs the new code too.
    result["failed_with"] = result["err_msg"];
    ret = ERR::PEER_PLAN_GONE;
    result["err_code"] = ret;
    result["err_msg"] = "the " + PlanOPStatus(status).ToStr() +
                        " failed: the other site deleted the plan meanwhile; " +
                        Cache::PlanGoneThere(plan);
}

void finish(const std::string &planId, DRPlanOPStatus status, const std::string &taskId,
            const LongWork &work) {
    Json::Value result(Json::objectValue);
    int ret = ERR::UNKNOWN;
    {
        // The block ends the step's life before the task is finished and the status released.
        SiteOPStep step(planId, status);
        ret = work(taskId, result);
    }
    // An err_code the work set itself stays; success is still judged by ret alone.
    if (!result.isMember("err_code")) result["err_code"] = ret;
    nameDeletion(planId, status, ret, result);
    const bool ok = ret == ERR::SUCCESS;
    PlanTask(taskId).Finish(ok ? PlanTask::DONE : PlanTask::FAILED, result);
    ReplicaOPInfoAccessor(planId).Release(PlanOPStatus(status));
    KestDRLog::AddLog(
        ok ? KestDRLog::LEVEL_INFO : KestDRLog::LEVEL_ERR, 1, ok ? 1 : 2,
        {"plan", planId, PlanOPStatus(status).ToStr(), ok ? "done" : "failed", ERR::ToString(ret)});
}

}  // namespace

bool RunLongOperation(DROperation &op, const std::string &planId, DRPlanOPStatus status,
                      bool isAsync, const LongWork &work, Json::Value &response,
                      const std::vector<int> &keep) {
    const std::string taskId = KestDRCore::GenerateUUID();
    ReplicaOPInfoAccessor accessor(planId);
    if (!accessor.Claim(PlanOPStatus(status), getpid(), taskId)) {
        op.SetErr(accessor.GetErrCode(), accessor.GetErrMsg());
        return false;
    }
    PlanTask task(taskId);
    // Without a task nobody would run finish, so the claim is given back here.
    if (!task.Create(planId, status)) {
        accessor.Release(PlanOPStatus(status));
        op.SetErr(task.GetErrCode(), task.GetErrMsg());
        return false;
    }
    // Captured by value, because an asynchronous caller may return while the work still runs.
    auto body = [planId, status, taskId, work] { finish(planId, status, taskId, work); };
    if (!isAsync) {
        body();
    } else if (!StartPlanWorker(planId, body, op, keep)) {
        task.Finish(PlanTask::FAILED, op.GetErr());
        accessor.Release(PlanOPStatus(status));
        return false;
    }
    // True means the work was started, or ran here to its end: its own failure is found in the
    // task, not in this return value.
    response = Json::Value(Json::objectValue);
    response["task_id"] = taskId;
    return true;
}

}  // namespace KestDR
