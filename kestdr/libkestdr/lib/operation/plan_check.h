// Checks every operation makes before it touches a plan.
#pragma once

#include <string>

#include "kestdr/operation.h"

namespace KestDR {

// Reads the plan; false with the error on the operation (empty id, unknown
// plan, database).
bool LoadPlan(const std::string &planId, DRPlan &plan, DROperation &op);

// Data operations are served for share and volume plans: LUN storage is not
// part of this system. False with the error set.
bool CheckDataTarget(const DRPlan &plan, DROperation &op);

// The snapshot a failover returns this unit's copy to: the newest one the
// plan received (the one the copy was last returned to by a receive or a
// failover, or the one the plan's retention lock holds, whichever came
// later), never a newer one that came into the snapshot directory otherwise;
// version, when named, must be no newer than that. Volumes keep their
// received snapshots apart and are promoted as they stand, so they need none.
// False with the error set.
bool FindFailoverSnapshot(const DRPlan &plan, std::string &version, DROperation &op);

}  // namespace KestDR
