// Numbered checks: each asks a step's preconditions, or a list of tests of
// its own, in order; the first that fails answers.
#include "kestdr/checker.h"
#include "kestdrnode/dr_node.h"
#include "plan_checks.h"

namespace KestDR {
namespace CheckerCmd {

namespace {

// Checks of this unit rather than of a plan: dispatched to a node.
std::optional<Check::Question> nodeQuestion(int number) {
    if (number != PKG_STATUS) return std::nullopt;
    return Check::Question{std::nullopt, 0, {Check::PKG_RUNNING}};
}

}  // namespace

CheckerCommand *CheckerCommand::CreateChecker(int number, const DRPlan &plan) {
    if (!Check::NumberedQuestion(number)) return nullptr;
    CheckerCommand *checker = new CheckerCommand(number);
    checker->SetPlan(plan);
    return checker;
}

bool CheckerCommand::Run(bool /*isAsync*/) {
    std::optional<Check::Question> question = Check::NumberedQuestion(number_);
    if (!question) question = nodeQuestion(number_);
    if (!question) return Fail(ERR::BAD_PARAMETER, "unknown check");
    return Check::RunChecker(*question, plan_.GetPlanId(), *this, response_,
                             cacheUsed_ ? &siteCache_ : nullptr);
}

void CheckerCommand::EnableCacheUsed(const Cache::PlanSiteCacheParser &parser) {
    cacheUsed_ = true;
    siteCache_ = parser.GetCache();
}

DispatchableCheckerCommand *DispatchableCheckerCommand::CreateChecker(int number) {
    if (!nodeQuestion(number)) return nullptr;
    return new DispatchableCheckerCommand(number);
}

bool DispatchableCheckerCommand::Run(bool isAsync) {
    // Node checks run where they are asked: this unit only, as no web API
    // carries them to another node.
    if (!nodeId_.empty() && nodeId_ != KestDRNode::DRNode::getLocalNodeId())
        return Fail(ERR::NOT_SUPPORTED, "node checks run on this unit only");
    return CheckerCommand::Run(isAsync);
}

}  // namespace CheckerCmd
}  // namespace KestDR
