#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "plan_check.h"
#include "plan_replica.h"
#include "plan_roles.h"

namespace KestDR {
namespace Operation {

namespace {

// A main site whose copy is read-only was cut off in a switchover: when the
// DR site still holds its role, nobody took over and this copy is made
// writable again; when the DR site names itself main site, this half
// follows it. An unreachable DR site leaves both read-only.
bool repairReadOnlyMainSite(const DRPlan &plan) {
    StepErr step;
    if (PeerHoldsRole(plan, DR_ROLE_DR_SITE, step)) return PromoteLocalCopy(plan, step);
    if (step.GetErrCode() != ERR::WRONG_ROLE) return false;
    const Json::Value &msg = step.GetErrMsg();
    if (!msg.isObject() || !msg["peer_role"].isInt() ||
        msg["peer_role"].asInt() != DR_ROLE_MAIN_SITE)
        return false;
    return SaveSwappedSites(plan, step);
}

}  // namespace

bool SiteRepair(const std::string &planId) {
    DRPlan plan;
    StepErr load;
    if (!LoadPlan(planId, plan, load)) return false;
    ReplicaOPInfoAccessor accessor(planId);
    ReplicaOPInfo info;
    if (!accessor.GetReplicaOPInfo(info)) return false;
    // A live operation is left alone; a status whose worker is gone is cleared.
    if (!info.GetOPStatus().IsReady()) return false;
    if (!info.GetRawOPStatus().IsReady()) accessor.ForceRelease();
    if (!CheckDataTarget(plan, load)) return true;
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    if (!replica || !replica->isValid()) return false;
    bool ok = true;
    if (plan.GetRole() == DR_ROLE_MAIN_SITE && replica->isDemote())
        ok = repairReadOnlyMainSite(plan);
    KestDRLog::AddLog(ok ? KestDRLog::LEVEL_INFO : KestDRLog::LEVEL_WARN, 1, 8,
                      {"plan", planId, ok ? "repaired" : "not repaired"});
    return ok;
}

bool SiteRepair() {
    bool ok = true;
    for (const std::string &id : PlanAPI::ListPlanIds()) ok = SiteRepair(id) && ok;
    return ok;
}

}  // namespace Operation
}  // namespace KestDR
