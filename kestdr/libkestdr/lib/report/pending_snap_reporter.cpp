/*
 * Keeps, for each plan, a list in the database of snapshots waiting to be reported. Add puts a
 * snapshot in once per version, List returns them in the order they were added, and Remove and
 * Clear take them out. Add and List also look at the target's real snapshots: Add to find versions
 * from a creation time, List to drop entries whose snapshot no longer exists. The reporter is its
 * own error recorder, so a method that returns false has set the error on it.
 */
#include <syslog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kestdr/err.h"
#include "kestdr/log.h"
#include "kestdr/operation.h"
#include "kestdr/plan.h"
#include "kestdr/reporter.h"

namespace KestDR {

namespace {

KestDRCore::SqliteEqual byPlan(const std::string &planId) {
    return KestDRCore::SqliteEqual("plan_id", planId);
}

// The snapshots of the plan's target here, oldest first; false with the
// error when they cannot be listed.
bool targetSnapshots(const std::string &planId, std::vector<Operation::Snapshot> &all,
                     KestDRCore::ErrRecorder &err) {
    // An invalid plan creates no target, and the pointer then stays null. The target is given back
    // through DeleteTarget on every way out, since it came from CreateTarget.
    const DRPlan plan = PlanAPI::GetPlan(planId);
    std::unique_ptr<Operation::ProtectedTarget, void (*)(Operation::ProtectedTarget *)> target(
        plan.IsValid()
            ? Operation::ProtectedTarget::CreateTarget(plan.GetTargetType(), plan.GetTargetId())
            : nullptr,
        Operation::ProtectedTarget::DeleteTarget);
    if (target && target->ListSnapshots(all)) return true;
    // A valid plan yields TARGET_NOT_FOUND both when its target cannot be opened and when the
    // listing fails.
    err.SetErr(plan.IsValid() ? ERR::TARGET_NOT_FOUND : ERR::PLAN_NOT_FOUND, planId);
    return false;
}

// The snapshots of the plan's target taken in that second, oldest first.
bool snapshotsCreatedAt(const std::string &planId, uint32_t time,
                        std::vector<Operation::Snapshot> &found, KestDRCore::ErrRecorder &err) {
    // The match is on the exact second, so two snapshots taken in the same second are both found.
    // Finding none is an error, not an empty success.
    std::vector<Operation::Snapshot> all;
    if (!targetSnapshots(planId, all, err)) return false;
    for (const Operation::Snapshot &s : all)
        if (s.GetCreateTime() == time) found.push_back(s);
    if (!found.empty()) return true;
    syslog(LOG_WARNING, "%s:%d no snapshot of plan [%s] was created at %u", __FILE__, __LINE__,
           planId.c_str(), time);
    err.SetErr(ERR::SNAPSHOT_NOT_FOUND, "no snapshot created at " + std::to_string(time));
    return false;
}

// Whether a snapshot of that version is among them.
bool listed(const std::vector<Operation::Snapshot> &all, const std::string &version) {
    return std::any_of(all.begin(), all.end(),
                       [&](const Operation::Snapshot &s) { return s.GetVersion() == version; });
}

}  // namespace

// Works in two forms. A snapshot with a version is inserted directly; one with only a creation
// time is first resolved to the versions of that second, and each is added by a call to this same
// method. Adding a version that is already waiting succeeds and changes nothing.
bool PendingSnapReporter::Add(const Operation::Snapshot &snapshot) {
    // A snapshot given by its creation time alone is the plan's snapshot
    // (or snapshots) taken in that second.
    if (!planId_.empty() && snapshot.GetVersion().empty() && snapshot.GetCreateTime() != 0) {
        std::vector<Operation::Snapshot> found;
        if (!snapshotsCreatedAt(planId_, snapshot.GetCreateTime(), found, *this)) return false;
        // Stops at the first failure, and those added before it stay: if the second of three
        // fails, the first is in the list and the third is not.
        for (const Operation::Snapshot &s : found)
            if (!Add(s)) return false;
        return true;
    }
    if (planId_.empty() || !snapshot.IsValid()) {
        SetErr(ERR::BAD_PARAMETER, "empty plan id or invalid snapshot");
        return false;
    }
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    // A version already waiting keeps its place.
    KestDRCore::SelectCommand select;
    select.SetTable(PlanPendingSnapSqliteTable());
    select.AddField("seq");
    select.SetCondition(KestDRCore::SqliteAnd(
        byPlan(planId_), KestDRCore::SqliteEqual("version", snapshot.GetVersion())));
    KestDRCore::SqliteValueList row;
    // Finding no row is not a failure: the select succeeds with an empty row, which the check
    // below takes as "not waiting yet".
    if (!db.SelectRecord(select, row)) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    if (!row.Empty()) return true;
    // No value is given for "seq", so the table has to supply it. List depends on it for the
    // order.
    KestDRCore::InsertCommand insert;
    insert.SetTable(PlanPendingSnapSqliteTable());
    insert.AddFieldValue("plan_id", planId_);
    insert.AddFieldValue("version", snapshot.GetVersion());
    insert.AddFieldValue("create_time", static_cast<long long>(snapshot.GetCreateTime()));
    if (!db.InsertRecord(insert)) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    return true;
}

// Appends to snapshots without clearing it. This is not a pure read: entries whose snapshot is
// gone are deleted from the table on the way.
bool PendingSnapReporter::List(std::vector<Operation::Snapshot> &snapshots) {
    if (planId_.empty()) {
        SetErr(ERR::BAD_PARAMETER, "empty plan id");
        return false;
    }
    KestDRCore::SelectCommand select;
    select.SetTable(PlanPendingSnapSqliteTable());
    select.AddField("seq");
    select.AddField("version");
    select.AddField("create_time");
    select.SetCondition(byPlan(planId_));
    std::vector<KestDRCore::SqliteValueList> rows;
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.SelectRecords(select, rows)) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    // Oldest first: "seq" grows with every add.
    std::vector<std::pair<long long, Operation::Snapshot>> ordered;
    for (const auto &r : rows) {
        long long seq = 0, time = 0;
        std::string version;
        r.GetValue("seq", seq);
        r.GetValue("version", version);
        r.GetValue("create_time", time);
        ordered.emplace_back(seq, Operation::Snapshot(version, static_cast<uint32_t>(time)));
    }
    // The select asks for no order, so the rows are sorted here. The key is "seq" and not the
    // creation time, which can be equal for two snapshots.
    std::sort(ordered.begin(), ordered.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    // A pending snapshot deleted here (by the storage layer, an
    // administrator) has nothing left to send: it leaves the list. A target
    // that cannot be listed tells nothing gone.
    std::vector<Operation::Snapshot> present;
    // A separate recorder, so that a target that cannot be listed does not leave its error on this
    // reporter while List still succeeds.
    KestDRCore::ErrRecorder unlisted;
    // With nothing pending the target is not even opened. Say v1, v2 and v3 are pending and the
    // target has v1 and v3: v2 is removed and the other two are returned. If the listing fails,
    // all three are returned.
    const bool known = !ordered.empty() && targetSnapshots(planId_, present, unlisted);
    for (const auto &o : ordered) {
        const std::string &version = o.second.GetVersion();
        if (known && !listed(present, version)) {
            // The result is not checked, since the entry is left out of the answer either way. A
            // row that could not be deleted is met again by the next List.
            Remove(version);
            KestDRLog::AddLog(KestDRLog::LEVEL_WARN, 1, 1,
                              {"plan", planId_, "pending snapshot", version,
                               "is gone and left the pending list"});
            continue;
        }
        snapshots.push_back(o.second);
    }
    return true;
}

// An empty version is refused here, so the condition below names one version of one plan; emptying
// the whole list is left to Clear.
bool PendingSnapReporter::Remove(const std::string &version) {
    if (planId_.empty() || version.empty()) {
        SetErr(ERR::BAD_PARAMETER, "empty plan id or version");
        return false;
    }
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.DeleteRecord(
            KestDRCore::SqliteAnd(byPlan(planId_), KestDRCore::SqliteEqual("version", version)),
            PlanPendingSnapSqliteTable())) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    return true;
}

// Deletes by plan id alone, without looking at the target or at which entries were already sent.
bool PendingSnapReporter::Clear() {
    if (planId_.empty()) {
        SetErr(ERR::BAD_PARAMETER, "empty plan id");
        return false;
    }
    KestDRCore::SqliteDB db = DBHandler::GetDBHandler();
    if (!db.DeleteRecord(byPlan(planId_), PlanPendingSnapSqliteTable())) {
        SetErr(ERR::DB_ERROR, db.GetErrMsg());
        return false;
    }
    return true;
}

}  // namespace KestDR
