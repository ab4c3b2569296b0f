// Placement of a received snapshot at its final path.
#pragma once

#include <string>

namespace KestBtrfsReplica {

// Moves the read-only snapshot at recvPath to destDir/name, read-only again
// and with its received UUID. A snapshot of that name already there is set
// aside and deleted only once the new one is in place, and put back when the
// move fails. 0; 9 when something other than a snapshot stands there; 1 when
// the move fails (recvPath then still holds the snapshot).
int placeReceivedSnapshot(const std::string &recvPath, const std::string &destDir,
                          const std::string &name);

}  // namespace KestBtrfsReplica
