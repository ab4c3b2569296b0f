// What the plan operations need of the retention locks: the snapshots a
// plan's lock holds on this unit's target, the lock moved after a sync, and
// the locks let go of when the plan's half goes.
#pragma once

#include <string>
#include <vector>

#include "kestdr/plan.h"

namespace KestDR {

// The snapshots of this unit's target that the plan's retention lock holds.
std::vector<std::string> RetentionLockedSnapshots(const DRPlan &plan);

// The newest snapshot of this unit's copy that the plan received, as the
// plan's DR site (the base of the next sync, and what a failover returns the
// copy to); "" when none of its snapshots is one.
std::string NewestReceivedSnapshot(const DRPlan &plan);

// Every lock the plan holds on this unit's target released, so that the
// target and its snapshots can go with the plan.
void ReleaseRetentionLocks(const DRPlan &plan);

// After a sync that carried snapshots: this unit's lock moved to the newest
// snapshot both sites share, and the DR site asked to move its own. Failures
// are logged; the locks held stay.
void KeepSyncBaseLocked(const DRPlan &plan);

// Before a clean-up: this unit's lock moved again (a move that failed after
// a sync is made now). When the newest shared snapshot cannot be told (the DR
// site cannot be asked), the newest snapshot the plan's last sync report
// names sent is locked beside what the lock holds, so that the base of the
// next sync stays whatever could be confirmed.
void HoldSyncBase(const DRPlan &plan);

}  // namespace KestDR
