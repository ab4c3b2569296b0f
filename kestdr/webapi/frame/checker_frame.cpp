/*
 * Turns a request into one run of a checker. readPlan either fills in the plan or has already
 * answered, in which case the entry function must return at once so that no second answer is
 * written. Otherwise a factory makes the checker, and answer runs it, reports the outcome and
 * frees it.
 */
#include "frame/checker_frame.h"

#include <memory>

#include "frame/plan_frame.h"
#include "kestdr/checker.h"
#include "kestdr/err.h"

namespace KestDRWebAPI {

namespace {

// The plan named by the request; false once a bad id was answered.
bool readPlan(KEST::APIRequest *request, KEST::APIResponse *response, KestDR::DRPlan &plan) {
    Params p(request);
    const std::string id = p.PlanId();
    if (RefuseBadParams(p, response)) return false;
    plan = KestDR::PlanAPI::GetPlan(id);
    // An unknown plan still goes to the checker, which answers PLAN_NOT_FOUND.
    plan.SetPlanId(id);
    return true;
}

void answer(KestDR::DROperation *checker, KEST::APIResponse *response) {
    // Ownership is taken before the null test, so the checker is freed on every way out. Null
    // means that the factory made no checker, which is answered as an unknown check.
    std::unique_ptr<KestDR::DROperation> owned(checker);
    if (!owned) return AnswerError(KestDR::ERR::BAD_PARAMETER, response, "unknown check");
    RunAndAnswer(*owned, false, response);
}

}  // namespace

void AnswerNumberedCheck(int number, KEST::APIRequest *request, KEST::APIResponse *response) {
    KestDR::DRPlan plan;
    if (!readPlan(request, response, plan)) return;
    answer(KestDR::CheckerCmd::CheckerCommand::CreateChecker(number, plan), response);
}

void AnswerNamedCheck(const std::string &name, KEST::APIRequest *request,
                      KEST::APIResponse *response) {
    KestDR::DRPlan plan;
    if (!readPlan(request, response, plan)) return;
    answer(KestDR::CheckerCmd::PlanChecker::Create(name, plan), response);
}

void AnswerPlanChecker(KestDR::DROperation *(*make)(const KestDR::DRPlan &plan),
                       KEST::APIRequest *request, KEST::APIResponse *response) {
    KestDR::DRPlan plan;
    if (!readPlan(request, response, plan)) return;
    // make has to return an object from new, as MakeChecker does, because answer deletes it. The
    // local plan outlives that call, so a checker may refer to it while it runs.
    answer(make(plan), response);
}

}  // namespace KestDRWebAPI
