/*
 * Keeps each plan's topology as one JSON text in a table of the plan database. Storing and reading
 * go through the same JSON conversion, so what one writes the other parses back. The drop compares
 * that table with the plan table inside one statement and needs no list of plans from its caller.
 */
#include "topology_store.h"

#include "json_ext.h"
#include "kestdr/plan.h"
#include "plan_tables.h"

namespace KestDR {
namespace Topology {

bool StoreTopology(const std::string &planId, const TopologyInfo &info) {
    if (planId.empty()) return false;
    const std::string text = JsonExt::toString(info.ToJson());
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    KestDRCore::UpdateCommand update;
    update.SetTable(PlanTopologySqliteTable());
    update.AddFieldValue("topology", text);
    update.SetCondition(KestDRCore::SqliteEqual("plan_id", planId));
    // Updated in place, so that a reader never finds the plan without a row.
    if (!db.UpdateRecord(update)) return false;
    // No changed row means the plan has none yet, so the insert below follows.
    if (db.GetChanges() == 1) return true;
    KestDRCore::InsertCommand insert;
    insert.SetTable(PlanTopologySqliteTable());
    insert.AddFieldValue("plan_id", planId);
    insert.AddFieldValue("topology", text);
    if (db.InsertRecord(insert)) return true;
    // Another refresh inserted it meanwhile.
    return db.UpdateRecord(update) && db.GetChanges() == 1;
}

bool ReadTopology(const std::string &planId, TopologyInfo &info) {
    if (planId.empty()) return false;
    KestDRCore::SelectCommand select;
    select.SetTable(PlanTopologySqliteTable());
    select.AddField("topology");
    select.SetCondition(KestDRCore::SqliteEqual("plan_id", planId));
    KestDRCore::SqliteValueList row;
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    std::string text;
    Json::Value json;
    // The order matters: the text is fetched before it is parsed, and info is touched only once
    // both steps have succeeded.
    return db.SelectRecord(select, row) && row.GetValue("topology", text) &&
           JsonExt::fromString(text, json) && info.FromJson(json);
}

bool DropTopologiesOfPlansGone() {
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    return db.Exec("DELETE FROM plan_topology WHERE plan_id NOT IN (SELECT plan_id FROM plan)");
}

}  // namespace Topology
}  // namespace KestDR
