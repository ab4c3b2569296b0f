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

// Whether a received snapshot may take the name in destDir: 0 when nothing
// stands there or a received snapshot that no lock holds; 9 (logged with the
// reason) for anything the unit keeps: a locked snapshot, one it took, or
// anything that is not a snapshot.
int mayPlaceAt(const std::string &destDir, const std::string &name);

// Moves the read-only snapshot at recvPath to destDir/name, read-only again
// and with its received UUID. Nothing writable ever stands at destDir/name:
// the snapshot is made writable only for the move into destDir under its
// hidden name, sealed there, and then renamed within destDir, which btrfs
// allows for a read-only subvolume. A received snapshot of that name already
// there (mayPlaceAt) is swapped with it in one step and then deleted; one
// that changed or came under a lock meanwhile is swapped back. 0; 9 when the
// name is kept; 1 when the move fails. On every failure the final name holds
// what it held before and the hidden name nothing of this placement (the
// received copy may be gone from recvPath too).
int placeReceivedSnapshot(const std::string &recvPath, const std::string &destDir,
                          const std::string &name);

// Deletes what interrupted placements left in destDir under hidden names
// (received subvolumes that no lock holds); a receive whose parent is looked
// up by received UUID must not find one.
void removeIncomingLeftovers(const std::string &destDir);

}  // namespace KestBtrfsReplica
