// A plan's refresh: what this unit caches of both sites and the topology,
// read again whatever their age.
#include "kestdr/cache.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "kestdr/topology.h"
#include "plan_check.h"

namespace KestDR {
namespace Operation {

bool PlanRefresh::Run(bool) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this)) return false;
    // Both are tried: a site that cannot be asked still leaves a topology
    // that says so.
    const bool cached = Cache::UpdatePlanSitesIfNeed({plan}, true);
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
