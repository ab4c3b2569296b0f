#include <unistd.h>

#include <ctime>

#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "kestdr/task.h"
#include "kestdrcore/uuid.h"
#include "plan_check.h"
#include "share_sync.h"
#include "worker.h"

namespace KestDR {
namespace Operation {

namespace {

// The sync itself, in the worker (or in the caller when not asynchronous).
void runSync(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId) {
    SyncReport report;
    report.taskId = taskId;
    report.startTime = time(nullptr);
    const int ret = SyncSharePlan(plan, param, taskId, report);
    report.endTime = time(nullptr);
    report.success = ret == ERR::SUCCESS;
    report.errCode = ret;
    PlanSyncReporter(plan.GetPlanId()).WriteReport(report);
    PlanTask(taskId).Finish(report.success ? PlanTask::DONE : PlanTask::FAILED,
                            report.ToResponse());
    ReplicaOPInfoAccessor(plan.GetPlanId()).Release(PlanOPStatus(DR_OP_SYNC));
    KestDRLog::AddLog(
        report.success ? KestDRLog::LEVEL_INFO : KestDRLog::LEVEL_ERR, 1, report.success ? 1 : 2,
        {"plan", plan.GetPlanId(), "sync", report.success ? "done" : "failed", ERR::ToString(ret)});
}

}  // namespace

PlanSync::PlanSync(const std::string &planId, const DataSyncParam &param)
    : planId_(planId), param_(param) {}

bool PlanSync::Run(bool isAsync) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this)) return false;
    if (plan.GetRole() != DR_ROLE_MAIN_SITE) return Fail(ERR::WRONG_ROLE);
    if (!CheckDataTarget(plan, *this)) return false;
    if (!param_.IsSyncData()) {
        response_ = Json::Value(Json::objectValue);
        return true;
    }
    const std::string taskId = KestDRCore::GenerateUUID();
    ReplicaOPInfoAccessor accessor(planId_);
    if (!accessor.Claim(PlanOPStatus(DR_OP_SYNC), getpid(), taskId)) {
        SetErr(accessor.GetErrCode(), accessor.GetErrMsg());
        return false;
    }
    PlanTask task(taskId);
    if (!task.Create(planId_, DR_OP_SYNC)) {
        accessor.Release(PlanOPStatus(DR_OP_SYNC));
        SetErr(task.GetErrCode(), task.GetErrMsg());
        return false;
    }
    const DataSyncParam param = param_;
    auto body = [plan, param, taskId] { runSync(plan, param, taskId); };
    if (!isAsync) {
        body();
    } else if (!StartPlanWorker(planId_, body, *this)) {
        task.Finish(PlanTask::FAILED, GetErr());
        accessor.Release(PlanOPStatus(DR_OP_SYNC));
        return false;
    }
    response_ = Json::Value(Json::objectValue);
    response_["task_id"] = taskId;
    return true;
}

}  // namespace Operation
}  // namespace KestDR
