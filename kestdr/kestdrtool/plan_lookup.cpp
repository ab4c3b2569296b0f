/*
 * Finds DR plans in the plan database by the target they protect, for the subcommands that act on
 * or check a target. Both plan lookups build a condition and hand it to one shared select, which
 * turns rows into plans and reports 0 or -1. They differ in strictness: the one that also takes a
 * solution type fails on a plan that is not valid, the other only on a failed select or a row that
 * does not convert. A yes-or-no form treats failure as "no plan". The test-plan lookup goes its
 * own way, joining the plan table and the test info table through a subquery.
 */
#include "plan_lookup.h"

#include "json_ext.h"
#include "kestdrcore/sqlite_condition.h"
#include "kestdrcore/sqlite_db.h"
#include "tool_common.h"

namespace KestDRTool {

namespace {

// Runs the select; -1 when it failed or a row did not convert.
int selectPlans(const KestDRCore::SqliteCondition &condition, std::vector<KestDR::DRPlan> &plans,
                std::vector<bool> *valid) {
    KestDRCore::SelectCommand select;
    select.SetTable(KestDR::PlanSqliteTable());
    select.SetCondition(condition);
    std::vector<KestDRCore::SqliteValueList> rows;
    KestDRCore::SqliteDB db = KestDR::DBHandler::GetDBHandler();
    if (!db.SelectRecords(select, rows)) return -1;
    int result = 0;
    for (const auto &row : rows) {
        KestDR::DRPlan plan;
        // A bad row turns the result into -1 but does not end the loop. With three rows of which
        // the second fails, plans gains two entries and the caller still gets -1, so the list is
        // complete only when the result is 0.
        if (!plan.FromSqliteValues(row)) {
            result = -1;
            continue;
        }
        plans.push_back(plan);
        // Filled in step with the plans added by this call. plans itself is appended to and not
        // cleared, so the indexes of the two agree only if the caller passed it in empty.
        if (valid != nullptr) valid->push_back(plan.IsValid());
    }
    return result;
}

}  // namespace

// All three conditions must hold. A plan that converts but is not valid makes the result -1, yet
// it stays in plans, so the return value has to be checked before the list is used.
int GetPlansByTarget(const std::string &solutionWord, const std::string &typeWord,
                     const std::string &targetId, std::vector<KestDR::DRPlan> &plans) {
    if (targetId.empty()) return -1;
    using namespace KestDRCore;
    const SqliteAnd condition(SqliteAnd(SqliteEqual("solution_type", ToSolutionType(solutionWord)),
                                        SqliteEqual("target_type", ToTargetType(typeWord))),
                              SqliteEqual("target_id", targetId));
    std::vector<bool> valid;
    int result = selectPlans(condition, plans, &valid);
    for (bool v : valid) {
        if (v) continue;
        LOG_WARN_TAG("GetPlansByTarget", "Plan is invalid.");
        result = -1;
    }
    return result;
}

// Validity is not asked for here (the null pointer), so a plan that is not valid still counts as
// found and the result can be 0. An empty id is refused with -1 before the database is opened.
int SelectPlansByTarget(const std::string &targetId, const std::string &typeWord,
                        std::vector<KestDR::DRPlan> &plans) {
    if (targetId.empty()) return -1;
    using namespace KestDRCore;
    return selectPlans(SqliteAnd(SqliteEqual("target_type", ToTargetType(typeWord)),
                                 SqliteEqual("target_id", targetId)),
                       plans, nullptr);
}

// False means either that no plan was found or that the lookup failed; only the log tells them
// apart. Checks that refuse on true therefore allow the action when the database cannot be read.
bool TargetHasPlan(const std::string &targetId, const std::string &typeWord) {
    std::vector<KestDR::DRPlan> plans;
    if (SelectPlansByTarget(targetId, typeWord, plans) != 0) {
        LOG_WARN_TAG("TargetHasPlan", "Plan is invalid.");
        return false;
    }
    return !plans.empty();
}

// Returns a single plan id, from the one row that SelectRecord fetches. The target type is matched
// in the plan table and the target id in the test info table, so the id counts only if its plan is
// of that type.
std::string GetTestPlanIdsByTarget(const KestDR::Target &target) {
    using namespace KestDRCore;
    SelectCommand inner;
    inner.SetTable(KestDR::PlanSqliteTable());
    inner.AddField("plan_id");
    inner.SetCondition(SqliteEqual("target_type", static_cast<int>(target.GetType())));
    SelectCommand select;
    select.SetTable(KestDR::PlanTestInfoSqliteTable());
    select.AddField("plan_id");
    // The inner statement keeps its values bound: no word becomes SQL text.
    select.SetCondition(SqliteAnd(SqliteIn("plan_id", inner.GetCommand()),
                                  SqliteEqual("target_id", target.GetId())));
    SqliteValueList row;
    SqliteDB db = KestDR::DBHandler::GetDBHandler();
    std::string planId;
    // A failed select and a row without a readable plan_id both give "", so the caller cannot tell
    // an error from no match.
    if (!db.SelectRecord(select, row) || !row.GetValue("plan_id", planId)) return std::string();
    return planId;
}

}  // namespace KestDRTool
