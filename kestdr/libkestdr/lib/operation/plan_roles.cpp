/*
 * Switches a plan's writable side and its row's main site, and asks the other site about its half
 * of the plan. Promote and demote share one helper that runs a step on this unit's replica and
 * reports failure on op. The copy's state and the row change separately, so callers order the two
 * and undo the first when the second fails.
 */
#include "plan_roles.h"

#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/reporter.h"
#include "kestdr/schedule.h"
#include "kestdr/webapi.h"
#include "peer_call.h"
#include "plan_replica.h"

namespace KestDR {

namespace {

using Step = int (KestSnapReplica::ReplicaBase::*)(std::string &);

// The replica is built anew for each call. Only the returned code decides success: text left by a
// step that returned 0 is dropped.
bool runStep(const DRPlan &plan, Step step, const char *what, DROperation &op) {
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    if (!replica) {
        op.SetErr(ERR::NOT_SUPPORTED, "no replica for this plan");
        return false;
    }
    std::string text;
    const int ret = ((*replica).*step)(text);
    if (ret == 0) return true;
    Json::Value msg(Json::objectValue);
    msg["step"] = what;
    msg["replica_code"] = ret;
    msg["replica_error"] = text;
    op.SetErr(ERR::REPLICA_ERROR, msg);
    return false;
}

}  // namespace

bool PromoteLocalCopy(const DRPlan &plan, DROperation &op) {
    return runStep(plan, &KestSnapReplica::ReplicaBase::Promote, "promote", op);
}

bool DemoteLocalCopy(const DRPlan &plan, DROperation &op) {
    return runStep(plan, &KestSnapReplica::ReplicaBase::Demote, "demote", op);
}

// False also covers a missing replica or an invalid record, so it does not prove that the copy is
// read-only.
bool LocalCopyWritable(const DRPlan &plan) {
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    return replica && replica->isValid() && replica->isPromote();
}

DRPlan SwappedSites(const DRPlan &plan) {
    DRPlan swapped = plan;
    swapped.SetMainSite(plan.GetDRSiteId());
    swapped.SetDRSite(plan.GetMainSiteId());
    // Swapped with the sites so that RemoteCredId still fits: a main site using src credential A
    // becomes the DR site and reads dst, which is now A.
    swapped.SetCredInfo(
        PlanCredInfo(plan.GetCredInfo().GetDstCredId(), plan.GetCredInfo().GetSrcCredId()));
    swapped.SetReplicaConn(ReplicaConn());
    return swapped;
}

std::string RemoteCredId(const DRPlan &plan) {
    return plan.GetRole() == DR_ROLE_MAIN_SITE ? plan.GetCredInfo().GetSrcCredId()
                                               : plan.GetCredInfo().GetDstCredId();
}

bool PeerPlanRow(const DRPlan &plan, int &role, int &status, DROperation &op, int timeout) {
    KestDRCore::Request request = Operation::WebAPI::PlanGetAPI(plan.GetPlanId(), {});
    if (timeout > 0) request.setTimeout(timeout);
    KestDRCore::Response answer;
    if (!CallPeer(RemoteCredId(plan), request, answer, op)) return false;
    const Json::Value data = answer.getData();
    // The object test comes first because JsonCpp cannot look up a key in, say, a string or an
    // array. role and status stay untouched on failure.
    if (!data.isObject() || !data["role"].isInt() || !data["status"].isInt() ||
        !data["plan_id"].isString() || data["plan_id"].asString() != plan.GetPlanId()) {
        op.SetErr(ERR::PEER_ERROR, "malformed answer from the other site");
        return false;
    }
    role = data["role"].asInt();
    status = data["status"].asInt();
    return true;
}

bool PeerHoldsRole(const DRPlan &plan, int role, DROperation &op) {
    int peerRole = 0, peerStatus = 0;
    if (!PeerPlanRow(plan, peerRole, peerStatus, op)) return false;
    if (peerRole == role) return true;
    Json::Value msg(Json::objectValue);
    msg["peer_role"] = peerRole;
    op.SetErr(ERR::WRONG_ROLE, msg);
    return false;
}

void TakeOverSchedule(const std::string &planId, const Json::Value &policy) {
    AsyncSchedulePolicy taken;
    // A disabled policy with a valid schedule is still taken over. A failed save is only logged,
    // so the caller's role change stands.
    if (!policy.isObject() || !taken.FromResponse(policy) || !taken.IsValid() ||
        !(taken.IsEnabled() || taken.IsScheduleValid()))
        return;
    AsyncSchedHandler sched(planId);
    if (!sched.Set(taken))
        KestDRLog::AddLog(
            KestDRLog::LEVEL_WARN, 1, 7,
            {"plan", planId, "sync policy not taken over", ERR::ToString(sched.GetErrCode())});
}

// Expects the row after the swap: given the old main site's earlier row, it would clear nothing.
void ForgetPendingIfNoMainSite(const DRPlan &plan) {
    if (plan.GetRole() != DR_ROLE_MAIN_SITE) PendingSnapReporter(plan.GetPlanId()).Clear();
}

bool SaveSwappedSites(const DRPlan &plan, DROperation &op) {
    PlanDB db;
    if (db.Update(SwappedSites(plan))) {
        // Cleared only once the row is saved, so a failed update keeps the pending list.
        ForgetPendingIfNoMainSite(SwappedSites(plan));
        return true;
    }
    op.SetErr(db.GetErrCode(), db.GetErrMsg());
    return false;
}

}  // namespace KestDR
