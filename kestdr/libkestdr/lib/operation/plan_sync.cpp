#include <unistd.h>

#include <ctime>

#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "kestdr/task.h"
#include "kestdrcore/uuid.h"
#include "long_operation.h"
#include "plan_check.h"
#include "plan_data_sync.h"

namespace KestDR {
namespace Operation {

namespace {

// The sync itself, in the worker: its report is kept with the plan.
int runSync(const DRPlan &plan, const DataSyncParam &param, const std::string &taskId,
            Json::Value &result) {
    SyncReport report;
    report.taskId = taskId;
    report.startTime = time(nullptr);
    const int ret = SyncPlanData(plan, param, taskId, report);
    report.endTime = time(nullptr);
    report.success = ret == ERR::SUCCESS;
    report.errCode = ret;
    PlanSyncReporter(plan.GetPlanId()).WriteReport(report);
    result = report.ToResponse();
    return ret;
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
    const DRPlan loaded = plan;
    const DataSyncParam param = param_;
    return RunLongOperation(
        *this, planId_, DR_OP_SYNC, isAsync,
        [loaded, param](const std::string &taskId, Json::Value &result) {
            return runSync(loaded, param, taskId, result);
        },
        response_);
}

}  // namespace Operation
}  // namespace KestDR
