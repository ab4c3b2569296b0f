// This unit's copy of a plan's target: its name, its snapshots, a return to
// one of them, and the plan's failover record (the snapshot a failover began
// from, and whether it was committed).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kestdr/operation.h"

namespace KestDR {

// The name of this unit's copy: the row's target, which each site's row
// names as its own (the DR site its copy) whichever role it has now.
std::string LocalTargetName(const DRPlan &plan);

// Whether this unit has a share, or a mounted btrfs volume, of that name.
bool LocalTargetExists(int targetType, const std::string &name);

// The visible snapshots of this unit's share or volume of that name with
// their creation times, oldest first; false when it cannot be listed.
bool ListLocalSnapshots(int targetType, const std::string &name,
                        std::vector<Operation::Snapshot> &snapshots);

// The path of a snapshot of this unit's share copy; false with
// SNAPSHOT_NOT_FOUND or TARGET_NOT_FOUND on op.
bool LocalSnapshotPath(const DRPlan &plan, const std::string &version, std::string &path,
                       DROperation &op);

// The creation time of a snapshot subvolume (seconds); 0 when unreadable.
long long SnapshotCreateTime(const std::string &path);

// This unit's share copy made to show the snapshot's content (its read-only
// registrations stay); false with REPLICA_ERROR on op.
bool ReturnLocalCopyTo(const DRPlan &plan, const std::string &version, DROperation &op);

// Keeps what this unit's share copy of the plan holds now, before an
// operation returns the copy to the snapshot base (the one it shows next;
// "" when that is not known): unless the copy is known to hold just what
// base holds, a snapshot of it named "before-<what>-<plan id>-GMT+00-<time>",
// which no plan clean-up deletes. taken gets its name ("" when nothing needed
// keeping; always for a volume, whose received snapshots are kept apart).
// False with the error on op.
bool KeepCopyStateBefore(const DRPlan &plan, const std::string &what, const std::string &base,
                         std::string &taken, DROperation &op);

// Names the kept snapshot (when one was taken) in op's error, for a step
// that failed after the keep: what the copy held is found there.
void NameKeptSnapshot(DROperation &op, const std::string &kept);

// The snapshot this unit's share copy of the plan was last returned to (by
// a receive of the plan or by a failover), which it shows unless written to
// since; "" when none of its snapshots is that one.
std::string CopyOrigin(const DRPlan &plan);

// The storage layer's share name rule, checked here too so that a refused
// name never reaches a path: one path component, no leading "." or "@"; and
// no control character, so that a name a request made is one line wherever
// it is shown or logged.
bool IsShareName(const std::string &name);

// Whether a share of that name exists; anything but the storage layer's "no
// such share" counts as taken, so that nothing is ever overwritten.
bool ShareNameTaken(const std::string &name);

struct FailoverRecord {
    std::string snapshot;
    bool committed = false;
};

// False when the plan has no failover record.
bool ReadFailoverRecord(const std::string &planId, FailoverRecord &record);
bool SaveFailoverRecord(const std::string &planId, const FailoverRecord &record, DROperation &op);
void DeleteFailoverRecord(const std::string &planId);

// The row's status set; false with the database's error on op.
bool SavePlanStatus(const DRPlan &plan, int status, DROperation &op);

// Runs step while holding the plan's operation status (not in a worker):
// false with PLAN_BUSY (and nothing done) when another operation runs.
bool WithPlanClaimed(const std::string &planId, DRPlanOPStatus status, DROperation &op,
                     const std::function<bool()> &step);

}  // namespace KestDR
