// Plan checkers by name: each asks a step's preconditions on this unit's
// side of the plan (the reprotect ones on the side they name).
#include "kestdr/checker.h"
#include "plan_checks.h"

namespace KestDR {
namespace CheckerCmd {

std::vector<std::string> PlanChecker::Names() { return Check::NamedQuestions(); }

PlanChecker *PlanChecker::Create(const std::string &name, const DRPlan &plan) {
    if (!Check::NamedQuestion(name)) return nullptr;
    return new PlanChecker(name, plan);
}

bool PlanChecker::Run(bool /*isAsync*/) {
    const std::optional<Check::Question> question = Check::NamedQuestion(name_);
    if (!question) return Fail(ERR::UNKNOWN, "no check for " + name_);
    // The role is read again with the row: the plan given may predate a
    // role change.
    Json::Value site;
    if (cacheUsed_) {
        DRPlan stored;
        const DRPlan &plan = PlanDB().Get(plan_.GetPlanId(), stored) ? stored : plan_;
        site = Cache::PlanSiteCacheParser(Cache::PlanLocalSiteCache(plan).GetData()).GetCache();
    }
    return Check::RunChecker(*question, plan_.GetPlanId(), *this, response_,
                             cacheUsed_ ? &site : nullptr);
}

}  // namespace CheckerCmd
}  // namespace KestDR
