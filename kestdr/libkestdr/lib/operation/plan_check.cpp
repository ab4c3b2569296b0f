#include "plan_check.h"

#include "kestdr/err.h"
#include "site_copy.h"

namespace KestDR {

bool LoadPlan(const std::string &planId, DRPlan &plan, DROperation &op) {
    PlanDB db;
    if (db.Get(planId, plan)) return true;
    op.SetErr(db.GetErrCode(), db.GetErrMsg());
    return false;
}

bool CheckDataTarget(const DRPlan &plan, DROperation &op) {
    switch (plan.GetTargetType()) {
        case DR_TARGET_SHARE:
        case DR_TARGET_VOLUME:
            return true;
        case DR_TARGET_LUN:
            op.SetErr(ERR::NOT_SUPPORTED, "LUN plans are not supported here");
            return false;
        default:
            op.SetErr(ERR::BAD_PARAMETER, "unknown target type");
            return false;
    }
}

bool CheckTestFailoverTarget(const DRPlan &plan, DROperation &op) {
    if (plan.GetTargetType() == DR_TARGET_SHARE) return true;
    op.SetErr(ERR::NOT_SUPPORTED, "test failover of shares only");
    return false;
}

bool FindFailoverSnapshot(const DRPlan &plan, std::string &version, DROperation &op) {
    if (plan.GetTargetType() != DR_TARGET_SHARE) return true;
    if (version.empty()) return NewestLocalSnapshot(plan, version, op);
    std::string path;
    return LocalSnapshotPath(plan, version, path, op);
}

}  // namespace KestDR
