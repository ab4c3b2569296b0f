#include <unistd.h>

#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "kestdr/reporter.h"
#include "kestdr/schedule.h"
#include "kestdr/webapi.h"
#include "kestdrnode/dr_node.h"
#include "long_operation.h"
#include "peer_call.h"
#include "plan_check.h"
#include "plan_checks.h"
#include "plan_data_sync.h"
#include "plan_roles.h"
#include "plan_takeover.h"
#include "site_op_step.h"

namespace KestDR {
namespace Operation {

namespace {

int failed(const DROperation &step, Json::Value &result) {
    result["err"] = step.GetErr();
    return step.GetErrCode() != 0 ? step.GetErrCode() : ERR::UNKNOWN;
}

// The last sync: a new snapshot of the main site's copy, sent with the
// pending ones, so that the DR site starts from the main site's last data.
// A failed one leaves its cause in result.
int lastSync(const DRPlan &plan, const std::string &taskId, Json::Value &result) {
    SnapshotMeta meta;
    meta.SetDesc("Switchover");
    Json::Value synced;
    const int ret =
        SyncAndReport(plan, DataSyncParam(true, false, true, false, meta), taskId, synced);
    if (ret != ERR::SUCCESS) result["err_msg"] = synced["err_msg"];
    return ret;
}

}  // namespace

// Steps in the order that keeps one side writable: this copy read-only only
// after the last sync, the DR site's writable only after that; a step that
// fails undoes this unit's demote, so the main site stays the writable one.
int RunSwitchoverSteps(const DRPlan &plan, const Json::Value &extra, const std::string &taskId,
                       Json::Value &result) {
    int synced = ERR::UNKNOWN;
    {
        SiteOPStep step(plan.GetPlanId(), DR_OP_SYNC, DR_OP_SWITCHOVER);
        synced = lastSync(plan, taskId, result);
    }
    if (synced != ERR::SUCCESS) {
        result["step"] = "sync";
        return synced;
    }
    StepErr step;
    if (!PeerHoldsRole(plan, DR_ROLE_DR_SITE, step)) {
        result["step"] = "ask the DR site";
        return failed(step, result);
    }
    if (!DemoteLocalCopy(plan, step)) {
        result["step"] = "demote";
        return failed(step, result);
    }
    AsyncSchedHandler sched(plan.GetPlanId());
    const AsyncSchedulePolicy policy = sched.GetPolicy();
    KestDRCore::Response answer;
    if (!CallPeer(plan.GetCredInfo().GetSrcCredId(),
                  WebAPI::DRSiteSwitchoverAPI(plan.GetPlanId(), DR_OP_SWITCHOVER, extra, policy),
                  answer, step)) {
        result["step"] = "promote on the DR site";
        // A refusal from the DR site left its copy read-only: this one is
        // made writable again. Without an answer nobody knows whether the DR
        // site's copy became writable: both stay read-only for a repair.
        StepErr undo;
        if (step.GetErrCode() == ERR::PEER_ERROR && !PromoteLocalCopy(plan, undo))
            result["undo_err"] = undo.GetErr();
        return failed(step, result);
    }
    // The DR site is the main site now: this half follows.
    if (!SaveSwappedSites(plan, step)) {
        result["step"] = "swap sites";
        return failed(step, result);
    }
    sched.Remove();
    result["main_site"] = plan.GetDRSiteId();
    KestDRLog::AddLog(KestDRLog::LEVEL_INFO, 1, 7,
                      {"plan", plan.GetPlanId(), "switched over to", plan.GetDRSiteId()});
    return ERR::SUCCESS;
}

bool PlanSwitchover::Run(bool isAsync) {
    DRPlan plan;
    // What can_switchover answers is what the switchover meets.
    if (!Check::RunPreconditions(Check::Step::SWITCHOVER, planId_, plan, *this)) return false;
    const DRPlan loaded = plan;
    const Json::Value extra = extra_;
    return RunLongOperation(
        *this, planId_, DR_OP_SWITCHOVER, isAsync,
        [loaded, extra](const std::string &taskId, Json::Value &result) {
            return RunSwitchoverSteps(loaded, extra, taskId, result);
        },
        response_);
}

bool DRSiteSwitchover::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!Check::RunPreconditions(Check::Step::SWITCHOVER_TAKE, planId_, plan, *this)) return false;
    AsyncSchedulePolicy policy;
    if (!policy_.isNull() && !policy.FromResponse(policy_))
        return Fail(ERR::BAD_PARAMETER, "invalid schedule policy");
    ReplicaOPInfoAccessor accessor(planId_);
    if (!accessor.Claim(PlanOPStatus(DR_OP_SWITCHOVER), getpid(), std::string())) {
        SetErr(accessor.GetErrCode(), accessor.GetErrMsg());
        return false;
    }
    // Writable first, then the row: a row naming this unit as main site
    // always has a writable copy behind it.
    bool ok = false;
    {
        SiteOPStep step(planId_, DR_OP_SWITCHOVER);
        ok = PromoteLocalCopy(plan, *this);
        if (ok && !SaveSwappedSites(plan, *this)) {
            StepErr undo;
            DemoteLocalCopy(plan, undo);
            ok = false;
        }
    }
    if (ok) TakeOverSchedule(planId_, policy_);
    accessor.Release(PlanOPStatus(DR_OP_SWITCHOVER));
    if (!ok) return false;
    response_ = Json::Value(Json::objectValue);
    response_["main_site"] = plan.GetDRSiteId();
    return true;
}

}  // namespace Operation
}  // namespace KestDR
