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

PlanSync::PlanSync(const std::string &planId, const DataSyncParam &param)
    : planId_(planId), param_(param) {}

bool PlanSync::Run(bool isAsync) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this)) return false;
    if (plan.GetRole() != DR_ROLE_MAIN_SITE)
        return Fail(ERR::WRONG_ROLE, "this unit is the plan's DR site: its main site (" +
                                         plan.GetMainSiteId() + ") syncs");
    if (!CheckDataTarget(plan, *this)) return false;
    // Its copy is writable there: a sync would be refused by the replica.
    if (plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED)
        return Fail(ERR::WRONG_STATE,
                    "the DR site failed over: reprotect from there, or undo the failover there");
    if (!param_.IsSyncData()) {
        response_ = Json::Value(Json::objectValue);
        return true;
    }
    const DRPlan loaded = plan;
    const DataSyncParam param = param_;
    return RunLongOperation(
        *this, planId_, DR_OP_SYNC, isAsync,
        [loaded, param](const std::string &taskId, Json::Value &result) {
            return SyncAndReport(loaded, param, taskId, result);
        },
        response_);
}

}  // namespace Operation
}  // namespace KestDR
