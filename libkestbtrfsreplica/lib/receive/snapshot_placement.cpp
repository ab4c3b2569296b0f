#include "receive/snapshot_placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "kest_btrfs.h"
#include "receive/snap_receive_internal.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

using namespace Receive;

namespace {

bool isSubvol(const std::string &path) { return KESTBtrfsIsSubVol(path.c_str()) == 1; }

bool deleteSubvol(const std::string &path) {
    return KESTBtrfsDeleteSubvolFaultTolerant(path.c_str()) == 0;
}

}  // namespace

// Moves the received snapshot to its final place. Linux moves a directory to
// another parent only when it may write it (its ".." changes), so the
// snapshot's read-only flag is lifted for the move and set again; its
// received UUID stays. A snapshot of the same name already in place is set
// aside in its own directory and deleted only once the new one is in place.
int placeReceivedSnapshot(const std::string &recvPathText, const std::string &destDir,
                          const std::string &name) {
    const char *recv = recvPathText.c_str();
    const std::string dest = destDir + "/" + name;
    const std::string aside = destDir + "/." + name + ".replaced";
    bool replacing = false;
    if (access(dest.c_str(), F_OK) == 0) {
        if (!isSubvol(dest) ||
            renameat2(AT_FDCWD, dest.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
            ENGINE_PLOG(LOG_ERR, "snap %s exists ", forLog(dest).c_str());
            return 9;
        }
        replacing = true;
    }
    auto putBack = [&]() {
        if (replacing &&
            renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) != 0)
            ENGINE_PLOG(LOG_ERR, "Failed to put back (%s) from (%s)", forLog(dest).c_str(),
                        forLog(aside).c_str());
    };
    if (KESTBtrfsSubvolSetReadOnly(recv, 0) != 0 ||
        renameat2(AT_FDCWD, recv, AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) != 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to rename from (%s) to (%s)", forLog(recv).c_str(),
                    forLog(dest).c_str());
        KESTBtrfsSubvolSetReadOnly(recv, 1);
        putBack();
        return 1;
    }
    if (KESTBtrfsSubvolSetReadOnly(dest.c_str(), 1) != 0) {
        // Never leave a writable copy in place; the clean-up deletes it.
        ENGINE_PLOG(LOG_ERR, "Failed to make (%s) read-only", forLog(dest).c_str());
        if (renameat2(AT_FDCWD, dest.c_str(), AT_FDCWD, recv, RENAME_NOREPLACE) != 0)
            ENGINE_PLOG(LOG_ERR, "Failed to rename from (%s) to (%s)", forLog(dest).c_str(),
                        forLog(recv).c_str());
        putBack();
        return 1;
    }
    if (replacing && !deleteSubvol(aside))
        ENGINE_PLOG(LOG_ERR, "Failed to remove replaced snapshot (%s)", forLog(aside).c_str());
    return 0;
}

}  // namespace KestBtrfsReplica
