/*
 * Answers plan lookups with plain values: what cannot be read comes back as an empty plan or a
 * shorter list, and the error PlanDB recorded is gone with the local object. Whole plans go
 * through PlanDB, while test tasks are selected here straight from their own table.
 */
#include "json_ext.h"
#include "kestdr/plan.h"

namespace KestDR {

DRPlan PlanAPI::GetPlan(const std::string &planId) {
    DRPlan plan;
    PlanDB db;
    // Hands back a fresh plan, so nothing a failed Get left in the local one reaches the caller.
    if (!db.Get(planId, plan)) return DRPlan();
    return plan;
}

std::vector<DRPlan> PlanAPI::ListPlans() {
    std::vector<DRPlan> plans;
    // The result is ignored on purpose of the list: of three rows with one unreadable, the other
    // two are still returned.
    PlanDB().List(plans);
    return plans;
}

std::vector<std::string> PlanAPI::ListPlanIds() {
    std::vector<std::string> ids;
    for (const DRPlan &plan : ListPlans()) ids.push_back(plan.GetPlanId());
    return ids;
}

std::vector<TestInfo> PlanAPI::ListTestTasks(const std::string &planId) {
    std::vector<TestInfo> infos;
    if (planId.empty()) return infos;
    KestDRCore::SelectCommand select;
    select.SetTable(PlanTestInfoSqliteTable());
    select.SetCondition(KestDRCore::SqliteEqual("plan_id", planId));
    std::vector<KestDRCore::SqliteValueList> rows;
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.SelectRecords(select, rows)) return infos;
    for (const auto &row : rows) {
        std::string id, name, snapText;
        row.GetValue("target_id", id);
        row.GetValue("target_name", name);
        row.GetValue("snapshot", snapText);
        Json::Value snapJson;
        Operation::Snapshot snapshot;
        // Text that is not JSON leaves the snapshot as constructed; the row is listed all the
        // same.
        if (JsonExt::fromString(snapText, snapJson)) snapshot.FromJson(snapJson);
        infos.emplace_back(id, name, snapshot);
    }
    return infos;
}

}  // namespace KestDR
