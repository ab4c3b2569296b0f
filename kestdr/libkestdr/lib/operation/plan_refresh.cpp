// A plan's refresh: what this unit caches of both sites and the topology,
// read again whatever their age.
#include "kestdr/cache.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/operation.h"
#include "kestdr/topology.h"
#include "plan_check.h"
#include "plan_roles.h"
#include "site_copy.h"

namespace KestDR {
namespace Operation {

namespace {

// A main site's status of the plan follows what its DR site, just asked,
// says of a failover: one it was told of wrongly, or an undo it missed.
void followDRSiteStatus(const DRPlan &plan) {
    if (plan.GetRole() != DR_ROLE_MAIN_SITE) return;
    const Json::Value site = Cache::PlanRemoteSiteCache(plan).ReadCachedData();
    if (!Cache::IsValidSiteAnswer(site, plan.GetPlanId()) ||
        site["role"].asInt() != DR_ROLE_DR_SITE)
        return;
    const int status = site["status"].asInt() == DR_PLAN_STATUS_FAILOVERED
                           ? DR_PLAN_STATUS_FAILOVERED
                           : DR_PLAN_STATUS_NORMAL;
    StepErr saved;
    if (status == plan.GetStatus() || !SavePlanStatus(plan, status, saved)) return;
    KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 9,
                      {"plan", plan.GetPlanId(), "status follows the DR site:",
                       status == DR_PLAN_STATUS_FAILOVERED ? "failed over" : "not failed over"});
}

}  // namespace

bool PlanRefresh::Run(bool) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this)) return false;
    // Both are tried: a site that cannot be asked still leaves a topology
    // that says so.
    const bool cached = Cache::UpdatePlanSitesIfNeed({plan}, true);
    if (cached) followDRSiteStatus(plan);
    const bool stored = Topology::Operation::Refresh(
        Target(plan.GetTargetId(), static_cast<DRProtectedTargetType>(plan.GetTargetType())));
    Topology::TopologyInfo info;
    if (!stored || !Topology::Operation::Query(planId_, info))
        return Fail(ERR::DB_ERROR, "the topology could not be stored");
    if (!cached) {
        // Why the other site's part is missing, as its connection cache kept it.
        const Json::Value conn = Cache::PlanConnStatusCache(plan).ReadCachedData();
        if (!conn.isObject() || conn["conn_status"].asBool() || conn["err_code"].asInt() == 0)
            return Fail(ERR::PEER_UNREACHABLE, "the other site could not be asked");
        SetErr(conn["err_code"].asInt(), conn["err_msg"]);
        return false;
    }
    response_ = Json::Value(Json::objectValue);
    response_["topology"] = info.ToJson();
    return true;
}

}  // namespace Operation
}  // namespace KestDR
