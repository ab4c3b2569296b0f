#include "kestdr/err.h"
#include "plan_check.h"
#include "plan_roles.h"

namespace KestDR {
namespace Operation {

bool SitePromote::Run(bool /*isAsync*/) {
    if (!CheckDataTarget(plan_, *this) || !PromoteLocalCopy(plan_, *this)) return false;
    response_ = Json::Value(Json::objectValue);
    return true;
}

bool SiteDemote::Run(bool /*isAsync*/) {
    if (!CheckDataTarget(plan_, *this) || !DemoteLocalCopy(plan_, *this)) return false;
    response_ = Json::Value(Json::objectValue);
    return true;
}

}  // namespace Operation
}  // namespace KestDR
