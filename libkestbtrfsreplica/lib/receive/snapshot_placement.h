// Placement of a received snapshot at its final path.
#pragma once

#include <string>

namespace KestBtrfsReplica {

// The hidden name, in the final directory, under which a received snapshot
// waits while it is made read-only there: a leading dot and the ending
// ".incoming" (an over-long name is shortened and marked with its hash).
std::string incomingNameOf(const std::string &name);
// Whether a directory entry is such a hidden name.
bool isIncomingName(const std::string &entry);

// Moves the read-only snapshot at recvPath to destDir/name, read-only again
// and with its received UUID. Nothing writable ever stands at destDir/name:
// the snapshot is made writable only for the move into destDir under its
// hidden name, sealed there, and then renamed within destDir, which btrfs
// allows for a read-only subvolume. A snapshot of that name already there is
// swapped with it in one step and then deleted. 0; 9 when something other
// than a snapshot stands there; 1 when the move fails (the received copy is
// then gone from recvPath, and the final name holds what it held before).
int placeReceivedSnapshot(const std::string &recvPath, const std::string &destDir,
                          const std::string &name);

// Deletes the hidden snapshots that interrupted placements left in destDir;
// a receive whose parent is looked up by received UUID must not find one.
void removeIncomingLeftovers(const std::string &destDir);

}  // namespace KestBtrfsReplica
