// Makes a share show one of its snapshots: a writable snapshot of it is
// swapped in for the share's subvolume in one rename, so that no reader ever
// sees a half-restored share; the old subvolume is deleted afterwards.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "kest_btrfs.h"
#include "kest_share_snapshot.h"
#include "share/share_readonly_state.h"
#include "snapshot/snap_store.h"
#include "state/state_file.h"
#include "storage_error.h"

using namespace KestStorage;

namespace {

#define ERR(code) KEST_STORAGE_ERR(code, "share_restore")

int fail(int code) {
    ERR(code);
    return -1;
}

// Where the writable copy is made before the swap: beside the shares, in a
// directory no share can be named after.
const char kRestoreDirName[] = "@sharerestore";

int swapIn(const SnapHolder &holder, const std::string &snapshot, const std::string &copy,
           bool registered) {
    if (KESTBtrfsSnapshotTake(snapshot.c_str(), copy.c_str()) < 0) return -1;
    // btrfs moves no read-only subvolume to another directory.
    if (registered && applyReadOnly(holder.source.c_str(), false) < 0) {
        KESTBtrfsDeleteSubvolFaultTolerant(copy.c_str());
        return -1;
    }
    if (renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, holder.source.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        KESTBtrfsDeleteSubvolFaultTolerant(copy.c_str());
        if (registered) applyReadOnly(holder.source.c_str(), true);
        errno = error;
        return fail(kErrSystemCall);
    }
    // copy now holds the share's former content.
    int rc = 0;
    if (registered && applyReadOnly(holder.source.c_str(), true) < 0) rc = -1;
    if (KESTBtrfsDeleteSubvolFaultTolerant(copy.c_str()) < 0) rc = -1;
    return rc;
}

}  // namespace

int KESTShareSnapRestoreNoReadOnlyReg(const KESTSHARE *share, const char *snap, int flags) {
    (void)flags;
    SnapHolder holder;
    if (!shareHolder(share, holder)) return -1;
    char snapshot[4096];
    const int found = snapPath(holder, snap, snapshot, sizeof snapshot);
    if (found < 0) return -1;
    if (found == 0) return fail(kErrNotFound);
    if (checkSupport(holder) < 0) return -1;
    const std::string dir = holder.volume + "/" + kRestoreDirName;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(kErrSystemCall);
    const std::string copy = dir + "/" + share->szName;
    if (KESTBtrfsIsSubVol(copy.c_str()) == 1 &&
        KESTBtrfsDeleteSubvolFaultTolerant(copy.c_str()) < 0)
        return -1;  // left over from an interrupted restore
    // Registrations wait while the share is swapped, so the read-only flag
    // always follows them.
    return withState(holder.stateDir, kRegistrationFile, [&](StateFile &state) {
        const Json::Value &owners = state.value()["owners"];
        return swapIn(holder, snapshot, copy, owners.isObject() && !owners.empty());
    });
}
