#include "kestdr/checker.h"
#include "kestdr/err.h"
#include "plan_check.h"
#include "plan_checks.h"
#include "plan_roles.h"

namespace KestDR {
namespace Operation {

namespace {

// A promote or demote runs what its check (can_promote, can_demote) asks.
bool checked(int number, const DRPlan &plan, DROperation &op) {
    return Check::RunQuestion(*Check::NumberedQuestion(number), plan.GetPlanId(), op);
}

}  // namespace

bool SitePromote::Run(bool /*isAsync*/) {
    if (!checked(CheckerCmd::PROMOTE, plan_, *this) || !CheckDataTarget(plan_, *this) ||
        !PromoteLocalCopy(plan_, *this))
        return false;
    response_ = Json::Value(Json::objectValue);
    return true;
}

bool SiteDemote::Run(bool /*isAsync*/) {
    if (!checked(CheckerCmd::DEMOTE, plan_, *this) || !CheckDataTarget(plan_, *this) ||
        !DemoteLocalCopy(plan_, *this))
        return false;
    response_ = Json::Value(Json::objectValue);
    return true;
}

}  // namespace Operation
}  // namespace KestDR
