// Where a peer may have this unit keep the snapshots it sends, and the only
// snapshots a peer may have this unit delete. The area is the snapshot
// directory of a share of this unit ("/volumeN/@sharesnap/<share>") or of a
// mounted volume ("/volumeN/@volumesnap"), written plainly and reached
// without links; its snapshots go only through the storage layer, which
// keeps their locks.
#pragma once

#include <string>

namespace KestBtrfsReplica {

class ReceiveArea {
public:
    ReceiveArea() = delete;

    // What stands at a snapshot's name in a directory snapshots are received
    // into, as far as a received snapshot of that name is concerned. Only
    // Free and Received give way to it.
    enum class Standing {
        Free,          // nothing
        Received,      // a read-only snapshot received there that no lock holds
        Locked,        // a snapshot that a lock of the storage layer holds
        TakenHere,     // a snapshot (or subvolume) this unit made, never received
        NotASnapshot,  // a link, a file, a plain directory or anything else
    };
    // dir may lie outside the area (root's own tools receive anywhere on
    // btrfs); its locks are then none. A lock state that cannot be read
    // counts as a lock.
    static Standing standingOf(const std::string &dir, const std::string &name);
    // Words for a log line: why a standing keeps its name.
    static const char *describe(Standing standing);
    // Whether what stands at name in dir is a received subvolume that no lock
    // holds, read-only or not: what a placement interrupted half-way leaves
    // under a hidden name.
    static bool isLeftover(const std::string &dir, const std::string &name);

    // dir is a snapshot directory of the area.
    static bool contains(const std::string &dir);
    // Deletes, for a peer, the snapshot name directly in dir: 0 when deleted;
    // ERR_SNAPSHOT_INVALID when dir lies outside the area or name is no
    // read-only received snapshot there; ERR_SNAPSHOT_DELETE when the
    // storage layer refuses (a lock holds it) or fails.
    static int deleteReceivedSnap(const std::string &dir, const std::string &name);
};

}  // namespace KestBtrfsReplica
