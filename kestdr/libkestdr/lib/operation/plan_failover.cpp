// Failover on the DR site and what follows it: commit, undo, failback.
#include <ctime>

#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/op_status.h"
#include "long_operation.h"
#include "plan_check.h"
#include "plan_replica.h"
#include "plan_roles.h"
#include "plan_takeover.h"
#include "site_copy.h"

namespace KestDR {
namespace Operation {

namespace {

// The DR site's row of a plan, for the failover operations.
bool loadDRSitePlan(const std::string &planId, DRPlan &plan, DROperation &op) {
    if (!LoadPlan(planId, plan, op)) return false;
    if (plan.GetRole() != DR_ROLE_DR_SITE) {
        op.SetErr(ERR::WRONG_ROLE, "the DR site fails over");
        return false;
    }
    return CheckDataTarget(plan, op);
}

bool localCopyWritable(const DRPlan &plan) {
    auto replica = MakePlanReplica(plan.GetTargetType(), plan.GetReplicaId());
    return replica && replica->isValid() && replica->isPromote();
}

// A failover that is not committed, with its record.
bool undoableFailover(const DRPlan &plan, FailoverRecord &record, DROperation &op) {
    if (plan.GetStatus() != DR_PLAN_STATUS_FAILOVERED ||
        !ReadFailoverRecord(plan.GetPlanId(), record)) {
        op.SetErr(ERR::WRONG_ROLE, "the plan is not failed over");
        return false;
    }
    if (record.committed) {
        op.SetErr(ERR::WRONG_ROLE, "the failover was committed");
        return false;
    }
    return true;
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
        // Still read-only: the plan goes on as it was.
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

bool PlanFailover::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!loadDRSitePlan(planId_, plan, *this)) return false;
    if (plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED && localCopyWritable(plan))
        return Fail(ERR::WRONG_ROLE, "the plan is failed over already");
    std::string version = snapshot_;
    if (!FindFailoverSnapshot(plan, version, *this)) return false;
    if (!WithPlanClaimed(planId_, DR_OP_FAILOVER, *this,
                         [&] { return failover(plan, version, *this); }))
        return false;
    response_ = Json::Value(Json::objectValue);
    response_["snapshot"] = version;
    return true;
}

bool PlanCommitFailover::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!loadDRSitePlan(planId_, plan, *this)) return false;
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
    if (!loadDRSitePlan(planId_, plan, *this)) return false;
    return WithPlanClaimed(planId_, DR_OP_FAILOVER, *this, [&] {
        FailoverRecord record;
        if (!undoableFailover(plan, record, *this)) return false;
        // Read-only before the return, so nothing is written after it.
        if (!DemoteLocalCopy(plan, *this)) return false;
        if (plan.GetTargetType() == DR_TARGET_SHARE &&
            !ReturnLocalCopyTo(plan, record.snapshot, *this))
            return false;
        if (!SavePlanStatus(plan, DR_PLAN_STATUS_NORMAL, *this)) return false;
        DeleteFailoverRecord(planId_);
        response_ = Json::Value(Json::objectValue);
        response_["snapshot"] = record.snapshot;
        return true;
    });
}

bool PlanFailback::Run(bool isAsync) {
    DRPlan plan;
    if (!loadDRSitePlan(planId_, plan, *this)) return false;
    if (plan.GetStatus() != DR_PLAN_STATUS_FAILOVERED || !localCopyWritable(plan))
        return Fail(ERR::WRONG_ROLE, "the plan is not failed over");
    const DRPlan loaded = plan;
    return RunLongOperation(
        *this, planId_, DR_OP_SWITCHOVER, isAsync,
        [loaded](const std::string &taskId, Json::Value &result) {
            StepErr step;
            if (!RunReprotectSteps(loaded, step)) {
                result["step"] = "reprotect";
                result["err"] = step.GetErr();
                return step.GetErrCode() != 0 ? step.GetErrCode() : static_cast<int>(ERR::UNKNOWN);
            }
            DRPlan swapped;
            if (!LoadPlan(loaded.GetPlanId(), swapped, step)) {
                result["err"] = step.GetErr();
                return step.GetErrCode();
            }
            return RunSwitchoverSteps(swapped, Json::Value(), taskId, result);
        },
        response_);
}

}  // namespace Operation
}  // namespace KestDR
