// Reprotect after a failover: the site that took over becomes the main site
// and the old main site receives its data.
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/reporter.h"
#include "kestdr/schedule.h"
#include "kestdr/webapi.h"
#include "peer_call.h"
#include "plan_check.h"
#include "plan_checks.h"
#include "plan_replica.h"
#include "plan_roles.h"
#include "plan_takeover.h"
#include "site_copy.h"
#include "taken_snapshots.h"

namespace KestDR {
namespace Operation {

namespace {

// What the reprotect actions of the tools pass as the operation.
constexpr unsigned int kReprotectOp = 128;

bool saveSwapped(const DRPlan &plan, DROperation &op) {
    DRPlan swapped = SwappedSites(plan);
    swapped.SetStatus(DR_PLAN_STATUS_NORMAL);
    PlanDB db;
    if (db.Update(swapped)) {
        ForgetPendingIfNoMainSite(swapped);
        return true;
    }
    op.SetErr(db.GetErrCode(), db.GetErrMsg());
    return false;
}

// The names in the plan's pending list: snapshots this unit took for syncs
// that never reached the other site.
std::vector<std::string> unsentSnapshots(const std::string &planId) {
    std::vector<Snapshot> pending;
    std::vector<std::string> names;
    if (PendingSnapReporter(planId).List(pending))
        for (const Snapshot &snapshot : pending) names.push_back(snapshot.GetVersion());
    return names;
}

// Once the other site is the main site, no sync sends them any more, and
// what the copy held is kept in a snapshot of its own: each goes, and the
// answer names it ("unsent_dropped"), or names it as kept when it cannot go
// ("unsent_kept").
void dropUnsent(const DRPlan &plan, const std::vector<std::string> &names, Json::Value &response) {
    for (const std::string &name : names) {
        const bool gone = DeleteTakenSnapshot(plan.GetTargetType(), plan.GetTargetId(), name);
        response[gone ? "unsent_dropped" : "unsent_kept"].append(name);
        KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 10,
                          {"plan", plan.GetPlanId(), "snapshot", name, "that no sync sent",
                           gone ? "deleted at the reprotect" : "stays: it could not be deleted"});
    }
}

// The old main site's answer of what it did with its unsent snapshots.
void passUnsent(const Json::Value &peer, Json::Value &result) {
    if (!peer.isObject()) return;
    for (const char *name : {"unsent_dropped", "unsent_kept"})
        if (peer[name].isArray()) result[name] = peer[name];
}

}  // namespace

// The old main site read-only first: this unit is writable since its
// failover, so from here on exactly one side is. The old main site keeps
// what it held as a snapshot of its own and hands its sync policy over.
bool RunReprotectSteps(const DRPlan &plan, DROperation &op, Json::Value &result) {
    // The old main site is typically just back.
    ProbePeerNow(RemoteCredId(plan));
    // Its copy is returned to the newest snapshot this unit shares with it
    // (the base of this unit's next sync); unknown, it keeps its state.
    std::string base;
    if (!NewestSharedSnapshot(plan, base)) base.clear();
    KestDRCore::Response answer;
    if (!CallPeer(RemoteCredId(plan),
                  WebAPI::DRSiteReprotectAPI(plan.GetPlanId(), kReprotectOp, base), answer, op))
        return false;
    const Json::Value peer = answer.getData();
    const std::string kept = peer.isObject() && peer["kept_snapshot"].isString()
                                 ? peer["kept_snapshot"].asString()
                                 : std::string();
    if (!kept.empty()) result["kept_snapshot"] = kept;
    passUnsent(peer, result);
    if (!PromoteLocalCopy(plan, op) || !saveSwapped(plan, op)) {
        // The old main site kept its state already: the failure names it.
        NameKeptSnapshot(op, kept);
        return false;
    }
    DeleteFailoverRecord(plan.GetPlanId());
    if (peer.isObject()) TakeOverSchedule(plan.GetPlanId(), peer["sync_policy"]);
    result["main_site"] = plan.GetDRSiteId();
    std::vector<std::string> line = {"plan", plan.GetPlanId(), "reprotected from",
                                     plan.GetDRSiteId()};
    if (!kept.empty())
        line.insert(line.end(), {"; the old main site kept its state before it as snapshot", kept});
    KestDRLog::AddLog(KestDRLog::LEVEL_INFO, 1, 10, line);
    return true;
}

bool PlanReprotect::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!Check::RunPreconditions(Check::Step::REPROTECT, planId_, plan, *this)) return false;
    if (!newMainSite_.empty() && newMainSite_ != plan.GetDRSiteId()) {
        SetErr(ERR::BAD_PARAMETER,
               "this unit (" + plan.GetDRSiteId() +
                   ") failed over: a reprotect here makes it the plan's main site, so name it "
                   "as the new main site, not " +
                   newMainSite_ + "; to keep " + plan.GetMainSiteId() +
                   " the main site, undo the failover");
        return false;
    }
    Json::Value result(Json::objectValue);
    if (!WithPlanClaimed(planId_, DR_OP_REPROTECT, *this,
                         [&] { return RunReprotectSteps(plan, *this, result); }))
        return false;
    response_ = result;
    return true;
}

bool DRSiteReprotect::Run(bool /*isAsync*/) {
    DRPlan plan;
    // The other site took the plan over: it failed over, or it is the main
    // site already (this half swapped by an earlier run).
    if (!Check::RunPreconditions(Check::Step::REPROTECT_GIVE, planId_, plan, *this)) return false;
    // Run again after this half was swapped: only the demote is left to make sure of.
    if (plan.GetRole() == DR_ROLE_DR_SITE) {
        if (!DemoteLocalCopy(plan, *this)) return false;
        response_ = Json::Value(Json::objectValue);
        return true;
    }
    AsyncSchedHandler sched(planId_);
    const AsyncSchedulePolicy policy = sched.GetPolicy();
    std::string kept;
    const std::vector<std::string> unsent = unsentSnapshots(planId_);
    // Read-only before the state is kept, so that nothing is written after it.
    if (!WithPlanClaimed(planId_, DR_OP_REPROTECT, *this, [&] {
            if (!DemoteLocalCopy(plan, *this)) return false;
            if (KeepCopyStateBefore(plan, "reprotect", base_, kept, *this) &&
                saveSwapped(plan, *this))
                return true;
            NameKeptSnapshot(*this, kept);
            StepErr undo;
            PromoteLocalCopy(plan, undo);
            return false;
        }))
        return false;
    sched.Remove();
    if (!kept.empty())
        KestDRLog::AddLog(
            KestDRLog::LEVEL_WARN, 1, 10,
            {"plan", planId_, "kept the share's state before reprotect as snapshot", kept});
    response_ = Json::Value(Json::objectValue);
    response_["main_site"] = plan.GetDRSiteId();
    response_["sync_policy"] = policy.ToResponse();
    if (!kept.empty()) response_["kept_snapshot"] = kept;
    dropUnsent(plan, unsent, response_);
    return true;
}

}  // namespace Operation
}  // namespace KestDR
