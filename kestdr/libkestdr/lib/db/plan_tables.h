// The plan database's tables and the statements that make them.
#pragma once

#include <string>
#include <vector>

#include "kestdrcore/sqlite_command.h"
#include "kestdrcore/sqlite_db.h"

namespace KestDR {

// The stored topology of each plan (KestDR::Topology).
class PlanTopologySqliteTable : public KestDRCore::SqliteTableHandler {
public:
    PlanTopologySqliteTable();
};

// Reads the one row of table that condition selects: ERR::SUCCESS, notFound
// when there is none, or ERR::DB_ERROR with the database's message in why.
int SelectOneRow(const KestDRCore::SqliteTableHandler &table,
                 const KestDRCore::SqliteCondition &condition, int notFound,
                 KestDRCore::SqliteValueList &row, Json::Value &why);

// "CREATE TABLE IF NOT EXISTS ..." for every table.
const std::vector<const char *> &PlanDBCreateStatements();

// Columns of the plan row beside the plan model's own.
namespace PlanColumn {
constexpr const char *OP_STATUS = "op_status";
constexpr const char *SITE_OP_STATUS = "site_op_status";
constexpr const char *OP_PID = "op_pid";
constexpr const char *OP_START_TIME = "op_start_time";
constexpr const char *OP_TASK_ID = "op_task_id";
constexpr const char *EXTRA = "jsExtra";
constexpr const char *SYNC_POLICY = "sync_policy";
constexpr const char *RETENTION_POLICY = "retention_policy";
constexpr const char *SCHED_TASK_ID = "sched_task_id";
}  // namespace PlanColumn

}  // namespace KestDR
