// Snapshots DR plans took themselves (the only ones clear-all removes).
#pragma once

#include <string>

namespace KestDR {

// planId: the plan that took it ("" for none), whose row tells where the
// target is once it was renamed.
bool RecordTakenSnapshot(int targetType, const std::string &targetId, const std::string &version,
                         const std::string &planId);

// Deletes a snapshot a plan took: true once it is gone (or was gone
// already); a locked one, or one that cannot be deleted, stays.
bool DeleteTakenSnapshot(int type, const std::string &target, const std::string &version);

}  // namespace KestDR
