/*
 * Checks, stores and serves the retention policy kept as JSON text in a plan's row. The same
 * validity check guards both directions: Set refuses a bad policy before writing, and Get answers
 * null JSON for stored text that is absent or does not pass. The two operations sit on top of the
 * store: the edit runs its preconditions before it writes, and the read looks for the plan in
 * which this unit is the DR site.
 */
#include "json_ext.h"
#include "kestdr/err.h"
#include "kestdr/retention.h"
#include "kestdr/utils.h"
#include "plan_check.h"
#include "plan_checks.h"
#include "plan_row.h"
#include "plan_tables.h"

namespace KestDR {

namespace {

// Both the check and Set walk this list, so a count added here becomes required in a policy and is
// stored with it.
const char *const kCounts[] = {"hourly", "daily", "weekly", "monthly", "yearly"};

}  // namespace

bool IsValidRetentionPolicy(const Json::Value &policy) {
    // The object test must come first, since looking up a member by name in a JSON array or string
    // is an error in JsonCpp. A missing member reads as null and fails its type test.
    if (!policy.isObject() || !policy["isEnabled"].isBool() || !policy["policyType"].isInt())
        return false;
    // Zero is a valid count; -1 or a missing "weekly" makes the whole policy invalid.
    for (const char *name : kCounts)
        if (!policy[name].isInt() || policy[name].asInt() < 0) return false;
    return true;
}

Json::Value RetentionPolicyStore::Get() {
    KestDRCore::SqliteValueList row;
    std::string text;
    Json::Value policy;
    if (!SelectPlanRow(planId_, {PlanColumn::RETENTION_POLICY}, row, *this) ||
        !row.GetValue(PlanColumn::RETENTION_POLICY, text) || text.empty() ||
        !JsonExt::fromString(text, policy) || !IsValidRetentionPolicy(policy))
        return Json::Value();
    return policy;
}

bool RetentionPolicyStore::Set(const Json::Value &policy) {
    if (!IsValidRetentionPolicy(policy)) {
        SetErr(ERR::BAD_PARAMETER, "invalid retention policy");
        return false;
    }
    // Only the members of a policy are kept.
    Json::Value kept(Json::objectValue);
    kept["isEnabled"] = policy["isEnabled"];
    kept["policyType"] = policy["policyType"];
    for (const char *name : kCounts) kept[name] = policy[name];
    KestDRCore::SqliteValueList values;
    values.AddValue(PlanColumn::RETENTION_POLICY, JsonExt::toString(kept));
    // Exactly one row must change, so a plan id without a row makes Set fail.
    return UpdatePlanRow(planId_, values, nullptr, *this) == 1;
}

// The plan id is part of the owner name, which keeps the locks of two plans apart: plan "p1" gives
// "kestdr-retention-p1".
std::string RetentionLockOwner(const std::string &planId) { return "kestdr-retention-" + planId; }

namespace Operation {

bool DRSiteEdit::Run(bool /*isAsync*/) {
    DRPlan plan;
    if (!Check::RunPreconditions(Check::Step::RETENTION_EDIT, planId_, plan, *this)) return false;
    RetentionPolicyStore store(planId_);
    if (!store.Set(policy_)) {
        // The store records errors on itself, so they are copied to the operation for its caller
        // to see.
        SetErr(store.GetErrCode(), store.GetErrMsg());
        return false;
    }
    response_ = Json::Value(Json::objectValue);
    // Read back from the row, so the answer shows what was kept and not extra members the request
    // carried.
    response_["retention_policy"] = store.Get();
    return true;
}

bool RetentionPolicyGet::Run(bool /*isAsync*/) {
    std::vector<DRPlan> plans;
    if (!Utils::SelectPlans(targetType_, targetId_, plans)) return Fail(ERR::DB_ERROR);
    // The DR site's half keeps the policy; a main site answers none.
    for (const DRPlan &plan : plans) {
        if (plan.GetRole() != DR_ROLE_DR_SITE) continue;
        response_ = Json::Value(Json::objectValue);
        response_["plan_id"] = plan.GetPlanId();
        response_["target_id"] = targetId_;
        response_["target_type"] = targetType_;
        response_["retention_policy"] = RetentionPolicyStore(plan.GetPlanId()).Get();
        return true;
    }
    return Fail(ERR::PLAN_NOT_FOUND, "no DR plan keeps copies of this target here");
}

}  // namespace Operation
}  // namespace KestDR
