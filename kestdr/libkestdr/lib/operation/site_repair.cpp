#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "plan_check.h"
#include "plan_replica.h"
#include "plan_roles.h"
#include "site_copy.h"

namespace KestDR {
namespace Operation {

namespace {

// A main site whose copy is read-only was cut off in a switchover: when the
// DR site still holds its role, nobody took over and this copy is made
// writable again; when the DR site names itself main site, this half
// follows it. An unreachable DR site leaves both read-only.
bool repairReadOnlyMainSite(const DRPlan &plan, std::string &why) {
    StepErr step;
    if (PeerHoldsRole(plan, DR_ROLE_DR_SITE, step)) {
        if (PromoteLocalCopy(plan, step)) return true;
        why = "this unit's copy could not be made writable again";
        return false;
    }
    const Json::Value &msg = step.GetErrMsg();
    if (step.GetErrCode() == ERR::WRONG_ROLE && msg.isObject() && msg["peer_role"].isInt() &&
        msg["peer_role"].asInt() == DR_ROLE_MAIN_SITE) {
        if (SaveSwappedSites(plan, step)) return true;
        why = "this unit's row could not follow the DR site, which is main site now";
        return false;
    }
    why = "this unit's copy is read-only and the DR site does not say which side took over (" +
          ERR::ToString(step.GetErrCode()) + ")";
    return false;
}

// A main site told of a failover that the DR site undid while this unit was
// out of reach: the DR site, back in its role, makes this half normal again.
bool repairToldMainSite(const DRPlan &plan, std::string &why) {
    StepErr step;
    int role = 0, status = 0;
    if (!PeerPlanRow(plan, role, status, step)) {
        why = "the DR site does not answer whether it is still failed over (" +
              ERR::ToString(step.GetErrCode()) + ")";
        return false;
    }
    if (role == DR_ROLE_DR_SITE && status == DR_PLAN_STATUS_FAILOVERED) return true;
    if (role == DR_ROLE_DR_SITE && SavePlanStatus(plan, DR_PLAN_STATUS_NORMAL, step)) return true;
    why =
        "the plan is marked failed over here and the DR site answers role " + std::to_string(role);
    return false;
}

// What repair found: logged, and true only when the plan is consistent now.
bool reported(const std::string &planId, bool repaired, const std::string &why) {
    if (repaired)
        KestDRLog::AddLog(KestDRLog::LEVEL_INFO, 1, 8, {"plan", planId, "repaired"});
    else
        KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 8, {"plan", planId, "not repaired:", why});
    return repaired;
}

}  // namespace

bool SiteRepair(const std::string &planId) {
    DRPlan plan;
    StepErr load;
    if (!LoadPlan(planId, plan, load))
        return reported(planId, false, "no plan row (" + ERR::ToString(load.GetErrCode()) + ")");
    ReplicaOPInfoAccessor accessor(planId);
    ReplicaOPInfo info;
    if (!accessor.GetReplicaOPInfo(info))
        return reported(planId, false, "its operation state cannot be read");
    // A live operation is left alone; a status whose worker is gone is cleared.
    if (!info.GetOPStatus().IsReady())
        return reported(planId, false, "an operation runs: " + info.GetOPStatus().ToStr());
    if (!info.GetRawOPStatus().IsReady()) accessor.ForceRelease();
    if (!CheckDataTarget(plan, load)) return true;
    // The row and the replica must name the same copy, where it is now:
    // nothing here can choose between them, so that is reported, not mended.
    std::string why;
    if (!ReplicaNamesCopy(plan.GetTargetType(), plan.GetReplicaId(), LocalTargetName(plan), why))
        return reported(planId, false, why);
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    bool ok = true;
    if (plan.GetRole() == DR_ROLE_MAIN_SITE && replica->isDemote())
        ok = repairReadOnlyMainSite(plan, why);
    else if (plan.GetRole() == DR_ROLE_MAIN_SITE && plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED)
        ok = repairToldMainSite(plan, why);
    return reported(planId, ok, why);
}

bool SiteRepair() {
    bool ok = true;
    for (const std::string &id : PlanAPI::ListPlanIds()) ok = SiteRepair(id) && ok;
    return ok;
}

}  // namespace Operation
}  // namespace KestDR
