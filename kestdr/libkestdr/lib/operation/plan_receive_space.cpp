// The space a failed receive of a plan holds on its DR site.
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "plan_check.h"
#include "plan_replica.h"

namespace KestDR {
namespace Operation {

bool DRSiteFreeReceive::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this) || !CheckDataTarget(plan, *this)) return false;
    if (plan.GetRole() != DR_ROLE_DR_SITE)
        return Fail(ERR::WRONG_ROLE, "only the DR site of the plan receives");
    std::string why;
    if (!PlanOwnsReplica(plan, why)) return Fail(ERR::REPLICA_ERROR, why);
    // The receive token the main site gave this unit's record for its sends.
    const std::string token =
        MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId())->getConf().getToken();
    response_ = Json::Value(Json::objectValue);
    response_["freed"] = false;
    Json::Value entry;
    if (token.empty() || !KestBtrfsReplica::RecvToken::getRecvTokenAttr(token, entry) ||
        !entry.isObject())
        return true;
    if (entry["lock"].isString() && entry["lock"].asString() == "yes")
        return Fail(ERR::PLAN_BUSY, "a receive of the plan runs");
    KestBtrfsReplica::SnapReceiver::clearBkpSnap(token);
    response_["freed"] = true;
    KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 2,
                      {"plan", planId_, "freed what a failed receive held on a full volume"});
    return true;
}

}  // namespace Operation
}  // namespace KestDR
