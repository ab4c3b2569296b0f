// The snapshots DR plans took of shares and volumes, kept by target so that
// clearing them never touches a snapshot an administrator took; a locked
// snapshot stays, among them the newest snapshot each plan shares with its
// other site, which its next sync builds on.
#include <syslog.h>
#include <unistd.h>

#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_volume_snapshot.h"
#include "kestdr/err.h"
#include "kestdr/operation.h"
#include "kestdr/reporter.h"
#include "plan_tables.h"
#include "retention_lock.h"
#include "site_copy.h"
#include "taken_snapshots.h"

namespace KestDR {

namespace {

KestDRCore::SqliteTableHandler takenTable() {
    return KestDRCore::SqliteTableHandler("plan_taken_snap", "");
}

KestDRCore::SqliteCondition takenBy(int type, const std::string &target,
                                    const std::string &version) {
    return KestDRCore::SqliteAnd(
        KestDRCore::SqliteAnd(KestDRCore::SqliteEqual("target_type", type),
                              KestDRCore::SqliteEqual("target_id", target)),
        KestDRCore::SqliteEqual("version", version));
}

}  // namespace

bool DeleteTakenSnapshot(int type, const std::string &target, const std::string &version) {
    char path[4096];
    if (type == DR_TARGET_VOLUME)
        return KESTVolumeSnapGetSnapPath(target.c_str(), version.c_str(), path, sizeof(path)) !=
                   1 ||
               KESTVolumeSnapDelete(target.c_str(), version.c_str()) == 0;
    PKESTSHARE share = nullptr;
    if (KESTShareGet(target.c_str(), &share) != 0 || share == nullptr) return true;
    const bool gone = KESTShareSnapGetSnapPath(share, version.c_str(), path, sizeof(path)) != 1 ||
                      KESTShareSnapDelete(share, version.c_str()) == 0;
    KESTShareFree(share);
    return gone;
}

namespace {

// Where a recorded snapshot is now: its target, or, once that is gone, the
// target of the plan that took it (the share renamed, the plan following).
std::string targetNow(int type, const std::string &target, const std::string &planId) {
    if (LocalTargetExists(type, target) || planId.empty()) return target;
    DRPlan plan;
    if (!PlanDB().Get(planId, plan) || plan.GetTargetType() != type) return target;
    return LocalTargetName(plan);
}

// Before a clean-up, every plan's lock holds the base of its next sync: moved
// again, since a move after a sync may have failed (or a plan synced by an
// earlier build holds none), and, where that cannot be confirmed, the last
// snapshot its sync report names held too.
void lockSyncBases(int type) {
    std::vector<DRPlan> plans;
    if (!PlanDB().List(plans)) return;
    for (const DRPlan &plan : plans)
        if (plan.GetTargetType() == type) HoldSyncBase(plan);
}

}  // namespace

bool RecordTakenSnapshot(int targetType, const std::string &targetId, const std::string &version,
                         const std::string &planId) {
    KestDRCore::InsertCommand insert;
    insert.SetTable(takenTable());
    insert.AddFieldValue("target_type", targetType);
    insert.AddFieldValue("target_id", targetId);
    insert.AddFieldValue("version", version);
    insert.AddFieldValue("plan_id", planId);
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    return db.InsertRecord(insert);
}

namespace Operation {

Replication::ProtectedTargetManager *Replication::ProtectedTargetManager::Create(int targetType) {
    // LUN storage is not part of this system.
    if (targetType != DR_TARGET_SHARE && targetType != DR_TARGET_VOLUME) return nullptr;
    return new ProtectedTargetManager(targetType);
}

bool Replication::ProtectedTargetManager::GetTargetIdByName(const std::string &name,
                                                            std::string &targetId) {
    // A share or volume plan's target id is the target's own name.
    if (!LocalTargetExists(type_, name)) {
        SetErr(ERR::TARGET_NOT_FOUND, name);
        return false;
    }
    targetId = name;
    return true;
}

bool Replication::ProtectedTargetManager::ClearAllSnapshots() {
    lockSyncBases(type_);
    KestDRCore::SelectCommand select;
    select.SetTable(takenTable());
    select.SetCondition(KestDRCore::SqliteEqual("target_type", type_));
    std::vector<KestDRCore::SqliteValueList> rows;
    {
        KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
        if (!db.SelectRecords(select, rows)) {
            SetErr(ERR::DB_ERROR, db.GetErrMsg());
            return false;
        }
    }
    for (const auto &row : rows) {
        std::string target, version, planId;
        row.GetValue("target_id", target);
        row.GetValue("version", version);
        row.GetValue("plan_id", planId);
        if (!DeleteTakenSnapshot(type_, targetNow(type_, target, planId), version)) {
            // Locked (or otherwise kept): it stays, and so does its record.
            syslog(LOG_INFO, "%s:%d snapshot [%s] of [%s] kept", __FILE__, __LINE__,
                   version.c_str(), target.c_str());
            continue;
        }
        KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
        db.DeleteRecord(takenBy(type_, target, version), takenTable());
    }
    return true;
}

}  // namespace Operation
}  // namespace KestDR
