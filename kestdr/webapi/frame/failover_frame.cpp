/*
 * Maps each failover method to one operation object, built from the request and answered in the
 * same call. Methods that need the plan id alone go through RunOnPlan; the others read their
 * parameters and leave the refusal of bad ones to RunIfGood. PlanReprotect spells those steps out
 * because it also checks an integer, which Params cannot read. PlanFailback is the only one here
 * that runs its operation with isAsync set.
 */
#include "frame/failover_frame.h"

#include "frame/plan_frame.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"

namespace KestDRWebAPI {

namespace Op = KestDR::Operation;

void PlanFailover(APIRequest *request, APIResponse *response) {
    Params p(request);
    const std::string id = p.PlanId();
    const std::string snapshot = p.Text("snapshot", false);
    // Called for the type check alone: a value of the wrong type marks p as bad, and the content
    // is not passed on.
    p.Object("extra", false);
    const bool forced = p.Bool("forced", false);
    RunIfGood<Op::PlanFailover>(p, false, response, id, snapshot, forced);
}

void PlanCommitFailover(APIRequest *request, APIResponse *response) {
    RunOnPlan<Op::PlanCommitFailover>(request, response);
}

void PlanUndoFailover(APIRequest *request, APIResponse *response) {
    RunOnPlan<Op::PlanUndoFailover>(request, response);
}

void PlanFailback(APIRequest *request, APIResponse *response) {
    Params p(request);
    const std::string id = p.PlanId();
    p.Text("mode", false);
    RunIfGood<Op::PlanFailback>(p, true, response, id);
}

void PlanReprotect(APIRequest *request, APIResponse *response) {
    Params p(request);
    const std::string id = p.PlanId();
    const std::string newMainSite = p.Text("new_main_site", false);
    auto opStatus = request->GetAndCheckInt("op_status", APIRequest::PARAM_OPTIONAL, nullptr);
    if (RefuseBadParams(p, response)) return;
    // Tested after RefuseBadParams has returned false, so a request with several bad values is
    // still answered once.
    if (opStatus.IsInvalid()) return AnswerError(KestDR::ERR::BAD_PARAMETER, response);
    // The site that failed over runs it and becomes the main site: the
    // operation refuses any other named, on the site that runs it.
    Op::PlanReprotect op(id, newMainSite);
    RunAndAnswer(op, false, response);
}

void PlanTestFailover(APIRequest *request, APIResponse *response) {
    Params p(request);
    const std::string id = p.PlanId();
    // Both texts are required, and Text counts an empty string as missing, so the operation never
    // starts with an empty version or target name.
    const std::string version = p.Text("version");
    const std::string name = p.Text("target_name");
    p.Object("extra", false);
    RunIfGood<Op::DRSiteTestFailover>(p, false, response, id, version, name);
}

void PlanCleanupTestFailover(APIRequest *request, APIResponse *response) {
    Params p(request);
    const std::string id = p.PlanId();
    // One element that is not a string refuses the whole request, so the operation never works on
    // part of the list.
    const std::vector<std::string> targets = p.Strings("targets");
    const bool dataDeleted = p.Bool("data_deleted", false);
    RunIfGood<Op::DRSiteCleanupTestFailover>(p, false, response, id, targets, dataDeleted);
}

}  // namespace KestDRWebAPI
