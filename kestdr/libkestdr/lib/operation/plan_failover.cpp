// Failover on the DR site and what follows it: commit, undo, failback.
#include <unistd.h>

#include <ctime>
#include <vector>

#include "kestdr/cache.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "kestdr/webapi.h"
#include "long_operation.h"
#include "peer_call.h"
#include "plan_check.h"
#include "plan_checks.h"
#include "plan_replica.h"
#include "plan_roles.h"
#include "plan_takeover.h"
#include "site_copy.h"
#include "site_op_step.h"

namespace KestDR {
namespace Operation {

namespace {

// A failover that is not committed, with its record.
bool undoableFailover(const DRPlan &plan, FailoverRecord &record, DROperation &op) {
    if (plan.GetStatus() != DR_PLAN_STATUS_FAILOVERED ||
        !ReadFailoverRecord(plan.GetPlanId(), record)) {
        op.SetErr(ERR::WRONG_STATE, "the plan is not failed over");
        return false;
    }
    if (record.committed) {
        op.SetErr(ERR::WRONG_STATE, "the failover was committed: it cannot be undone");
        return false;
    }
    return true;
}

// Without forced, a failover is refused while the main site is there (the
// very test its list ran, asked again now that the plan is held). A main site
// that answers as the plan's main site has its running sync stopped before
// this copy changes; the sync ends failed, saying that this unit fails over.
bool mainSiteLetsGo(const DRPlan &plan, bool forced, bool &answers, DROperation &op) {
    const Check::Verdict gone = Check::AskMainSiteForFailover(plan, answers);
    if (!forced && !gone.ok()) {
        op.SetErr(gone.code, gone.msg);
        return false;
    }
    KestDRCore::Response answer;
    return !answers ||
           CallPeer(RemoteCredId(plan), WebAPI::PlanStopAPI(plan.GetPlanId(), true), answer, op);
}

// What a receive of the plan that the failover cut off holds here goes:
// nothing resumes it now. The receive ends soon after the main site's sync
// was stopped; until it has, it is not touched.
void freeCutReceive(const std::string &planId) {
    for (int tries = 0; tries < 50; ++tries) {
        DRSiteFreeReceive freed(planId);
        if (freed.Run(false) || freed.GetErrCode() != ERR::PLAN_BUSY) return;
        usleep(200 * 1000);
    }
}

// Tells the main site that this unit failed over (or undid it), so that its
// half and its checkers show it; false when it could not be told.
bool tellMainSite(const DRPlan &plan, bool failedOver) {
    StepErr call;
    KestDRCore::Response answer;
    if (CallPeer(RemoteCredId(plan),
                 WebAPI::MainSiteFailoverStatusAPI(plan.GetPlanId(), failedOver), answer, call))
        return true;
    KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 9,
                      {"plan", plan.GetPlanId(), "main site not told of the failover",
                       ERR::ToString(call.GetErrCode())});
    return false;
}

// The status and record first, then the copy: a failover cut off half-way
// reads as failed over with a read-only copy, which a second failover
// finishes and an undo takes back.
bool failover(const DRPlan &plan, const std::string &version, DROperation &op) {
    FailoverRecord record;
    record.snapshot = version;
    if (!SaveFailoverRecord(plan.GetPlanId(), record, op) ||
        !SavePlanStatus(plan, DR_PLAN_STATUS_FAILOVERED, op))
        return false;
    if ((plan.GetTargetType() == DR_TARGET_SHARE && !ReturnLocalCopyTo(plan, version, op)) ||
        !PromoteLocalCopy(plan, op)) {
        // Still read-only, showing a snapshot it held: the plan goes on as it was.
        StepErr undo;
        if (SavePlanStatus(plan, DR_PLAN_STATUS_NORMAL, undo))
            DeleteFailoverRecord(plan.GetPlanId());
        return false;
    }
    KestDRLog::AddLog(KestDRLog::LEVEL_INFO, 1, 9,
                      {"plan", plan.GetPlanId(), "failed over at", version});
    return true;
}

}  // namespace

std::string PlanFailoverSnapshot(const DRPlan &plan) {
    std::string version;
    StepErr step;
    return plan.GetRole() == DR_ROLE_DR_SITE && FindFailoverSnapshot(plan, version, step)
               ? version
               : std::string();
}

bool PlanFailover::Run(bool /*isAsync*/) {
    DRPlan plan;
    // A forced failover goes ahead while the main site answers. What a
    // failover changes must be its to change: the plan's own replica of this
    // unit's copy, and for a share a read-only copy, so that the return to a
    // snapshot rolls back nothing written to it.
    const std::vector<Check::Test> waived =
        forced_ ? std::vector<Check::Test>{Check::MAIN_SITE_GONE} : std::vector<Check::Test>{};
    if (!Check::RunPreconditions(Check::Step::FAILOVER, planId_, plan, *this, waived)) return false;
    std::string version = snapshot_;
    if (!FindFailoverSnapshot(plan, version, *this)) return false;
    bool answers = false;
    if (!WithPlanClaimed(planId_, DR_OP_FAILOVER, *this, [&] {
            return mainSiteLetsGo(plan, forced_, answers, *this) && failover(plan, version, *this);
        }))
        return false;
    freeCutReceive(planId_);
    response_ = Json::Value(Json::objectValue);
    response_["snapshot"] = version;
    response_["main_site_told"] = answers && tellMainSite(plan, true);
    return true;
}

bool PlanCommitFailover::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!Check::RunPreconditions(Check::Step::COMMIT_FAILOVER, planId_, plan, *this)) return false;
    return WithPlanClaimed(planId_, DR_OP_FAILOVER, *this, [&] {
        FailoverRecord record;
        if (!undoableFailover(plan, record, *this)) return false;
        record.committed = true;
        if (!SaveFailoverRecord(planId_, record, *this)) return false;
        response_ = Json::Value(Json::objectValue);
        response_["snapshot"] = record.snapshot;
        return true;
    });
}

bool PlanUndoFailover::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!Check::RunPreconditions(Check::Step::UNDO_FAILOVER, planId_, plan, *this)) return false;
    std::string kept;
    if (!WithPlanClaimed(planId_, DR_OP_FAILOVER, *this, [&] {
            FailoverRecord record;
            if (!undoableFailover(plan, record, *this)) return false;
            // Read-only before what it holds is kept and it returns, so
            // nothing is written after.
            if (!DemoteLocalCopy(plan, *this)) return false;
            if (!KeepCopyStateBefore(plan, "undo-failover", record.snapshot, kept, *this) ||
                (plan.GetTargetType() == DR_TARGET_SHARE &&
                 !ReturnLocalCopyTo(plan, record.snapshot, *this)) ||
                !SavePlanStatus(plan, DR_PLAN_STATUS_NORMAL, *this)) {
                // What the copy held is in the kept snapshot: the failure names it.
                NameKeptSnapshot(*this, kept);
                StepErr undo;
                PromoteLocalCopy(plan, undo);
                return false;
            }
            DeleteFailoverRecord(planId_);
            response_ = Json::Value(Json::objectValue);
            response_["snapshot"] = record.snapshot;
            return true;
        }))
        return false;
    if (!kept.empty()) {
        response_["kept_snapshot"] = kept;
        KestDRLog::AddLog(
            KestDRLog::LEVEL_WARN, 1, 9,
            {"plan", planId_, "kept what the copy held before the undo of the failover as snapshot",
             kept});
    }
    // A main site told of the failover learns that it is the main site again.
    response_["main_site_told"] = tellMainSite(plan, false);
    return true;
}

bool PlanFailback::Run(bool isAsync) {
    DRPlan plan;
    // What the reprotect and the switchover back need: the other site.
    if (!Check::RunPreconditions(Check::Step::FAILBACK, planId_, plan, *this)) return false;
    const DRPlan loaded = plan;
    return RunLongOperation(
        *this, planId_, DR_OP_SWITCHOVER, isAsync,
        [loaded](const std::string &taskId, Json::Value &result) {
            StepErr step;
            Json::Value reprotected(Json::objectValue);
            bool reprotectedOk = false;
            {
                SiteOPStep site(loaded.GetPlanId(), DR_OP_REPROTECT, DR_OP_SWITCHOVER);
                reprotectedOk = RunReprotectSteps(loaded, step, reprotected);
            }
            if (!reprotectedOk) {
                result["step"] = "reprotect";
                if (reprotected.isMember("kept_snapshot"))
                    result["kept_snapshot"] = reprotected["kept_snapshot"];
                result["err"] = step.GetErr();
                return step.GetErrCode() != 0 ? step.GetErrCode() : static_cast<int>(ERR::UNKNOWN);
            }
            for (const char *name : {"kept_snapshot", "unsent_dropped", "unsent_kept"})
                if (reprotected.isMember(name)) result[name] = reprotected[name];
            DRPlan swapped;
            if (!LoadPlan(loaded.GetPlanId(), swapped, step)) {
                result["err"] = step.GetErr();
                return step.GetErrCode();
            }
            return RunSwitchoverSteps(swapped, Json::Value(), taskId, result);
        },
        response_);
}

bool MainSiteFailoverStatus::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this) || !CheckDataTarget(plan, *this)) return false;
    if (plan.GetRole() != DR_ROLE_MAIN_SITE) return Fail(ERR::WRONG_ROLE, "the main site is told");
    const std::string caller = caller_.empty() ? std::string("this unit") : caller_;
    const char *const told = failedOver_ ? "failed over" : "not failed over";
    // Whoever says so, the plan's DR site is asked itself.
    ProbePeerNow(RemoteCredId(plan));
    StepErr asked;
    int role = 0, status = 0;
    if (!PeerPlanRow(plan, role, status, asked)) {
        KestDRLog::AddLog(
            KestDRLog::LEVEL_WARN, 1, 9,
            {"plan", planId_, "failover_status", told, "asked by", caller,
             "not confirmed: the DR site does not answer", ERR::ToString(asked.GetErrCode())});
        return Fail(asked.GetErrCode(), "the DR site (" + plan.GetDRSiteId() +
                                            ") does not answer whether the plan is failed over");
    }
    const bool drFailedOver = role == DR_ROLE_DR_SITE && status == DR_PLAN_STATUS_FAILOVERED;
    if (drFailedOver != failedOver_) {
        KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 9,
                          {"plan", planId_, "failover_status", told, "asked by", caller,
                           "refused: the DR site says otherwise"});
        return Fail(ERR::WRONG_STATE, std::string("the DR site (") + plan.GetDRSiteId() +
                                          ") answers that the plan is " +
                                          (drFailedOver ? "failed over" : "not failed over"));
    }
    const int next = failedOver_ ? DR_PLAN_STATUS_FAILOVERED : DR_PLAN_STATUS_NORMAL;
    if (plan.GetStatus() != next && !SavePlanStatus(plan, next, *this)) return false;
    // The DR site's status is that same one now: this unit's cache of it
    // says so at once.
    Cache::NoteRemoteStatus(plan, next);
    KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 9,
                      {"plan", planId_,
                       failedOver_ ? "the DR site failed over" : "the DR site undid its failover",
                       "(failover_status asked by", caller + ")"});
    response_ = Json::Value(Json::objectValue);
    response_["status"] = next;
    return true;
}

}  // namespace Operation
}  // namespace KestDR
