#include <unistd.h>

#include <ctime>

#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "kestdr/task.h"
#include "kestdrcore/uuid.h"
#include "long_operation.h"
#include "plan_check.h"
#include "plan_checks.h"
#include "plan_data_sync.h"

namespace KestDR {
namespace Operation {

PlanSync::PlanSync(const std::string &planId, const DataSyncParam &param)
    : planId_(planId), param_(param) {}

bool PlanSync::Run(bool isAsync) {
    DRPlan plan;
    // What can_sync answers is what the sync meets, before a snapshot is
    // taken or anything waits as pending: the DR site out of reach or
    // failed over (told or not), its half gone, a replica that does not
    // follow the share.
    if (!Check::RunPreconditions(Check::Step::SYNC, planId_, plan, *this)) return false;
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
