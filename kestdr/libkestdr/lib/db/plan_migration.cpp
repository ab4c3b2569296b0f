#include "plan_migration.h"

#include <vector>

#include "kestdr/log.h"
#include "kestdr/plan.h"
#include "plan_replica.h"

namespace KestDR {

namespace {

// The database's user_version once its rows name their own targets, and
// once the snapshots plans took name their plan.
constexpr int kOwnTargetVersion = 1;
constexpr int kTakenByPlanVersion = 2;
// The DR log's event of the rewrite.
constexpr int kLogEvent = 12;

int userVersion(KestDRCore::SqliteDB &db) {
    KestDRCore::SelectCommand select;
    select.SetTable("pragma_user_version");
    select.AddField("user_version");
    select.SetCondition(KestDRCore::SqliteTrueCondition());
    KestDRCore::SqliteValueList row;
    int version = 0;
    if (!db.SelectRecord(select, row) || !row.GetValue("user_version", version)) return -1;
    return version;
}

struct Rewrite {
    std::string planId;
    std::string from;  // target_id as stored
    std::string copy;  // dr_target_id as stored
    std::string own;   // "" when it cannot be told
};

// The rows of the earlier form: a copy named beside the target.
bool earlierRows(KestDRCore::SqliteDB &db, std::vector<Rewrite> &rewrites) {
    KestDRCore::SelectCommand select;
    select.SetTable(PlanSqliteTable());
    select.SetCondition("dr_target_id IS NOT NULL AND dr_target_id != ''");
    std::vector<KestDRCore::SqliteValueList> rows;
    if (!db.SelectRecords(select, rows)) return false;
    for (const auto &values : rows) {
        DRPlan plan;
        std::string copy;
        if (!plan.FromSqliteValues(values) || !values.GetValue("dr_target_id", copy)) continue;
        EarlierPlanRow row;
        row.targetType = plan.GetTargetType();
        row.targetId = plan.GetTargetId();
        row.copy = copy;
        // What tells the two names apart is read only when they differ.
        if (copy != row.targetId && plan.GetTargetType() == DR_TARGET_LUN)
            row.role = plan.GetRole();
        else if (copy != row.targetId)
            row.replicaSide = ReplicaLocalTarget(plan.GetTargetType(), plan.GetReplicaId());
        rewrites.push_back(
            {plan.GetPlanId(), plan.GetTargetId(), copy, OwnTargetOfEarlierRow(row)});
    }
    return true;
}

// Only a row still as it was read is rewritten.
bool rewrite(KestDRCore::SqliteDB &db, const Rewrite &r) {
    KestDRCore::UpdateCommand update;
    update.SetTable(PlanSqliteTable());
    update.AddFieldValue("target_id", r.own);
    update.AddFieldValue("dr_target_id", "");
    update.SetCondition(KestDRCore::SqliteAnd(
        KestDRCore::SqliteEqual("plan_id", r.planId),
        KestDRCore::SqliteAnd(KestDRCore::SqliteEqual("target_id", r.from),
                              KestDRCore::SqliteEqual("dr_target_id", r.copy))));
    return db.UpdateRecord(update);
}

bool rewriteAll(KestDRCore::SqliteDB &db, const std::vector<Rewrite> &rewrites) {
    for (const Rewrite &r : rewrites)
        if (!r.own.empty() && !rewrite(db, r)) return false;
    return db.Exec("PRAGMA user_version = " + std::to_string(kOwnTargetVersion));
}

void logRewrites(const std::vector<Rewrite> &rewrites) {
    for (const Rewrite &r : rewrites) {
        if (r.own.empty())
            KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, kLogEvent,
                              {"plan", r.planId, "row left naming target", r.from, "and copy",
                               r.copy + ": this unit's replica record names neither"});
        else
            KestDRLog::AddLog(KestDRLog::LEVEL_INFO, 1, kLogEvent,
                              {"plan", r.planId, "row names this unit's own target", r.own});
    }
}

}  // namespace

std::string OwnTargetOfEarlierRow(const EarlierPlanRow &row) {
    if (row.targetId == row.copy) return row.targetId;
    if (row.targetType == DR_TARGET_LUN) {
        if (row.role == DR_ROLE_MAIN_SITE) return row.targetId;
        if (row.role == DR_ROLE_DR_SITE) return row.copy;
        return std::string();
    }
    if (!row.replicaSide.empty() &&
        (row.replicaSide == row.targetId || row.replicaSide == row.copy))
        return row.replicaSide;
    return std::string();
}

void MigratePlanRows(KestDRCore::SqliteDB &db) {
    if (!db.IsOpen() || userVersion(db) != 0) return;
    // The replica records are read before the plan database is locked.
    std::vector<Rewrite> rewrites;
    if (!earlierRows(db, rewrites) || !db.Exec("BEGIN IMMEDIATE")) return;
    // Another process may have done it meanwhile.
    if (userVersion(db) != 0 || !rewriteAll(db, rewrites) || !db.Exec("COMMIT")) {
        db.Exec("ROLLBACK");
        return;
    }
    logRewrites(rewrites);
}

void MigrateTakenSnapshots(KestDRCore::SqliteDB &db) {
    if (!db.IsOpen() || userVersion(db) != kOwnTargetVersion || !db.Exec("BEGIN IMMEDIATE")) return;
    if (userVersion(db) != kOwnTargetVersion ||
        !db.Exec("ALTER TABLE plan_taken_snap ADD COLUMN plan_id TEXT NOT NULL DEFAULT ''") ||
        !db.Exec("PRAGMA user_version = " + std::to_string(kTakenByPlanVersion)) ||
        !db.Exec("COMMIT"))
        db.Exec("ROLLBACK");
}

}  // namespace KestDR
