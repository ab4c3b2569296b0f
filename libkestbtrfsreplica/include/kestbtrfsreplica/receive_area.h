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

    // dir is a snapshot directory of the area.
    static bool contains(const std::string &dir);
    // Deletes, for a peer, the snapshot name directly in dir: 0 when deleted;
    // ERR_SNAPSHOT_INVALID when dir lies outside the area or name is no
    // read-only received snapshot there; ERR_SNAPSHOT_DELETE when the
    // storage layer refuses (a lock holds it) or fails.
    static int deleteReceivedSnap(const std::string &dir, const std::string &name);
};

}  // namespace KestBtrfsReplica
