/*
 * Holds the plan database's schema, the handlers that name its tables and a select for a single
 * row. DBHandler::GetDBHandler runs the statements at every open, ahead of the migrations, and
 * stops at the first that fails, so each has to be harmless when repeated.
 */
#include "plan_tables.h"

#include "kestdr/err.h"
#include "kestdr/plan.h"

namespace KestDR {

// "dr_target_id" is the copy's name as an earlier build kept it beside the
// target; it is read only to rewrite such rows (plan_migration.h).
const std::vector<const char *> &PlanDBCreateStatements() {
    // IF NOT EXISTS leaves an existing table untouched, so a column added to this text reaches new
    // databases only; older ones need a migration step under a new user_version. The plan_id
    // column of plan_taken_snap is absent here because MigrateTakenSnapshots adds it to new
    // databases as well: a new one goes from version 0 to 1 to 2 in its first open, and its ALTER
    // TABLE would fail on a column already there. The defaults of NOT NULL columns such as
    // op_status let an insert leave them out.
    static const std::vector<const char *> statements = {
        "CREATE TABLE IF NOT EXISTS plan (plan_id TEXT PRIMARY KEY NOT NULL, "
        "solution_type INTEGER, target_type INTEGER NOT NULL, target_id TEXT NOT NULL, "
        "schedule_mode INTEGER, main_site TEXT NOT NULL, dr_site TEXT NOT NULL, "
        "replica_id TEXT, dr_target_id TEXT, dr_volume TEXT, src_cred_id TEXT, "
        "dst_cred_id TEXT, replica_conn TEXT, status INTEGER, create_time INTEGER, "
        "op_status INTEGER NOT NULL DEFAULT 0, site_op_status INTEGER NOT NULL DEFAULT 0, "
        "op_pid INTEGER NOT NULL DEFAULT 0, op_start_time INTEGER NOT NULL DEFAULT 0, "
        "op_task_id TEXT NOT NULL DEFAULT '', jsExtra TEXT NOT NULL DEFAULT '', "
        "sync_policy TEXT NOT NULL DEFAULT '', retention_policy TEXT NOT NULL DEFAULT '', "
        "sched_task_id INTEGER NOT NULL DEFAULT -1)",
        "CREATE TABLE IF NOT EXISTS plan_test_info (plan_id TEXT NOT NULL, "
        "target_id TEXT NOT NULL, target_name TEXT, snapshot TEXT, "
        "UNIQUE (plan_id, target_id))",
        "CREATE TABLE IF NOT EXISTS plan_task (task_id TEXT PRIMARY KEY NOT NULL, "
        "plan_id TEXT NOT NULL, op INTEGER NOT NULL, state TEXT NOT NULL, progress TEXT, "
        "result TEXT, start_time INTEGER, end_time INTEGER)",
        "CREATE TABLE IF NOT EXISTS plan_sync_report (plan_id TEXT PRIMARY KEY NOT NULL, "
        "report TEXT NOT NULL)",
        "CREATE TABLE IF NOT EXISTS plan_pending_snap (seq INTEGER PRIMARY KEY AUTOINCREMENT, "
        "plan_id TEXT NOT NULL, version TEXT NOT NULL, create_time INTEGER NOT NULL, "
        "UNIQUE (plan_id, version))",
        "CREATE TABLE IF NOT EXISTS plan_failover (plan_id TEXT PRIMARY KEY NOT NULL, "
        "snapshot TEXT NOT NULL, committed INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE IF NOT EXISTS plan_taken_snap (target_type INTEGER NOT NULL, "
        "target_id TEXT NOT NULL, version TEXT NOT NULL, UNIQUE (target_type, target_id, version))",
        "CREATE TABLE IF NOT EXISTS plan_topology (plan_id TEXT PRIMARY KEY NOT NULL, "
        "topology TEXT NOT NULL)",
    };
    // The list is built once, on the first call, and the reference stays good for later ones.
    return statements;
}

// Each handler only fixes its table's name, which must match the CREATE statement above.
// plan_failover has no class here; PlanDB::Delete names it directly.
PlanSqliteTable::PlanSqliteTable() : SqliteTableHandler("plan", "") {}
PlanTestInfoSqliteTable::PlanTestInfoSqliteTable() : SqliteTableHandler("plan_test_info", "") {}
PlanTaskSqliteTable::PlanTaskSqliteTable() : SqliteTableHandler("plan_task", "") {}
PlanSyncReportSqliteTable::PlanSyncReportSqliteTable()
    : SqliteTableHandler("plan_sync_report", "") {}
PlanPendingSnapSqliteTable::PlanPendingSnapSqliteTable()
    : SqliteTableHandler("plan_pending_snap", "") {}
PlanTopologySqliteTable::PlanTopologySqliteTable() : SqliteTableHandler("plan_topology", "") {}

// Opens a handle of its own, so it does not see what a caller has written but not yet committed on
// another. The condition should match one row at most, as one on a primary key does.
int SelectOneRow(const KestDRCore::SqliteTableHandler &table,
                 const KestDRCore::SqliteCondition &condition, int notFound,
                 KestDRCore::SqliteValueList &row, Json::Value &why) {
    KestDRCore::SelectCommand select;
    select.SetTable(table);
    select.SetCondition(condition);
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.SelectRecord(select, row)) {
        why = db.GetErrMsg();
        return ERR::DB_ERROR;
    }
    // The caller chooses the code for a missing row, as PlanDB::Get does with PLAN_NOT_FOUND; why
    // is left alone in that case.
    return row.Empty() ? notFound : ERR::SUCCESS;
}

}  // namespace KestDR
