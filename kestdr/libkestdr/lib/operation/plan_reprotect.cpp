// Reprotect after a failover: the site that took over becomes the main site
// and the old main site receives its data.
#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/schedule.h"
#include "kestdr/webapi.h"
#include "peer_call.h"
#include "plan_check.h"
#include "plan_roles.h"
#include "plan_takeover.h"
#include "site_copy.h"

namespace KestDR {
namespace Operation {

namespace {

// What the reprotect actions of the tools pass as the operation.
constexpr unsigned int kReprotectOp = 128;

bool saveSwapped(const DRPlan &plan, DROperation &op) {
    DRPlan swapped = SwappedSites(plan);
    swapped.SetStatus(DR_PLAN_STATUS_NORMAL);
    PlanDB db;
    if (db.Update(swapped)) return true;
    op.SetErr(db.GetErrCode(), db.GetErrMsg());
    return false;
}

}  // namespace

bool MayReprotectFromHere(const DRPlan &plan) {
    return plan.GetRole() == DR_ROLE_DR_SITE && plan.GetStatus() == DR_PLAN_STATUS_FAILOVERED;
}

bool PeerTookOver(const DRPlan &plan, DROperation &op) {
    KestDRCore::Response answer;
    if (!CallPeer(RemoteCredId(plan), WebAPI::PlanGetAPI(plan.GetPlanId(), {}), answer, op))
        return false;
    const Json::Value data = answer.getData();
    if (!data.isObject() || !data["plan_id"].isString() ||
        data["plan_id"].asString() != plan.GetPlanId() || !data["role"].isInt() ||
        !data["status"].isInt()) {
        op.SetErr(ERR::PEER_ERROR, "malformed answer from the other site");
        return false;
    }
    const int role = data["role"].asInt();
    if (role == DR_ROLE_MAIN_SITE ||
        (role == DR_ROLE_DR_SITE && data["status"].asInt() == DR_PLAN_STATUS_FAILOVERED))
        return true;
    op.SetErr(ERR::WRONG_ROLE, "the other site did not fail over");
    return false;
}

// The old main site read-only first: this unit is writable since its
// failover, so from here on exactly one side is.
bool RunReprotectSteps(const DRPlan &plan, DROperation &op) {
    KestDRCore::Response answer;
    if (!CallPeer(RemoteCredId(plan), WebAPI::DRSiteReprotectAPI(plan.GetPlanId(), kReprotectOp),
                  answer, op))
        return false;
    if (!PromoteLocalCopy(plan, op) || !saveSwapped(plan, op)) return false;
    DeleteFailoverRecord(plan.GetPlanId());
    KestDRLog::AddLog(KestDRLog::LEVEL_INFO, 1, 10,
                      {"plan", plan.GetPlanId(), "reprotected from", plan.GetDRSiteId()});
    return true;
}

bool PlanReprotect::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this) || !CheckDataTarget(plan, *this)) return false;
    if (!MayReprotectFromHere(plan))
        return Fail(ERR::WRONG_ROLE, "the site that failed over reprotects");
    if (!WithPlanClaimed(planId_, DR_OP_REPROTECT, *this,
                         [&] { return RunReprotectSteps(plan, *this); }))
        return false;
    response_ = Json::Value(Json::objectValue);
    response_["main_site"] = plan.GetDRSiteId();
    return true;
}

bool DRSiteReprotect::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!LoadPlan(planId_, plan, *this) || !CheckDataTarget(plan, *this)) return false;
    // Run again after this half was swapped: only the demote is left to make sure of.
    if (plan.GetRole() == DR_ROLE_DR_SITE) {
        if (!DemoteLocalCopy(plan, *this)) return false;
        response_ = Json::Value(Json::objectValue);
        return true;
    }
    if (plan.GetRole() != DR_ROLE_MAIN_SITE) return Fail(ERR::WRONG_ROLE);
    if (!PeerTookOver(plan, *this)) return false;
    if (!WithPlanClaimed(planId_, DR_OP_REPROTECT, *this, [&] {
            if (!DemoteLocalCopy(plan, *this)) return false;
            if (saveSwapped(plan, *this)) return true;
            StepErr undo;
            PromoteLocalCopy(plan, undo);
            return false;
        }))
        return false;
    AsyncSchedHandler(planId_).Remove();
    response_ = Json::Value(Json::objectValue);
    response_["main_site"] = plan.GetDRSiteId();
    return true;
}

}  // namespace Operation
}  // namespace KestDR
