/*
 * Each check lets an operation go on by returning true, or sets its error and returns false, so
 * that callers can return at once. The failover check takes the newest snapshot the plan received
 * as the default, or as the upper bound for a version the caller names.
 */
#include "plan_check.h"

#include <vector>

#include "kestdr/err.h"
#include "plan_checks.h"
#include "retention_lock.h"
#include "site_copy.h"

namespace KestDR {

bool LoadPlan(const std::string &planId, DRPlan &plan, DROperation &op) {
    PlanDB db;
    if (db.Get(planId, plan)) return true;
    op.SetErr(db.GetErrCode(), db.GetErrMsg());
    return false;
}

bool CheckDataTarget(const DRPlan &plan, DROperation &op) {
    switch (plan.GetTargetType()) {
        case DR_TARGET_SHARE:
        case DR_TARGET_VOLUME:
            return true;
        case DR_TARGET_LUN:
            op.SetErr(ERR::NOT_SUPPORTED, "LUN plans are not supported here");
            return false;
        default:
            op.SetErr(ERR::BAD_PARAMETER, "unknown target type");
            return false;
    }
}

namespace {

size_t placeOf(const std::vector<Operation::Snapshot> &snapshots, const std::string &version) {
    for (size_t i = 0; i < snapshots.size(); ++i)
        if (snapshots[i].GetVersion() == version) return i;
    // The list's size stands for "not found", a place after every listed snapshot.
    return snapshots.size();
}

}  // namespace

bool FindFailoverSnapshot(const DRPlan &plan, std::string &version, DROperation &op) {
    // Other target types pass with version left as it came.
    if (plan.GetTargetType() != DR_TARGET_SHARE) return true;
    std::vector<Operation::Snapshot> snapshots;
    if (!ListLocalSnapshots(DR_TARGET_SHARE, LocalTargetName(plan), snapshots)) {
        op.SetErr(ERR::TARGET_NOT_FOUND,
                  Check::NoTargetHere(plan.GetTargetType(), LocalTargetName(plan)));
        return false;
    }
    const std::string received = NewestReceivedSnapshot(plan);
    if (received.empty()) {
        op.SetErr(ERR::SNAPSHOT_NOT_FOUND,
                  "no snapshot that the plan received is in " + LocalTargetName(plan) + " here");
        return false;
    }
    // An empty version is filled in for the caller, who reads the choice from it.
    if (version.empty()) {
        version = received;
        return true;
    }
    std::string path;
    if (!LocalSnapshotPath(plan, version, path, op)) return false;
    // Places are compared, not names, which relies on the list running from oldest to newest. With
    // the received snapshot at place 2, a version at place 1 or 2 passes and one at place 3 is
    // refused.
    if (placeOf(snapshots, version) <= placeOf(snapshots, received)) return true;
    op.SetErr(ERR::SNAPSHOT_NOT_FOUND, "snapshot " + version +
                                           " is newer than the newest snapshot the plan "
                                           "received (" +
                                           received + "): it did not come by the plan's syncs");
    return false;
}

}  // namespace KestDR
