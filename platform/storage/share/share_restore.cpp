// Makes a share show one of its snapshots: a copy of the snapshot is made
// beside the share, given the share's read-only state, and swapped in for
// the share's subvolume in one rename, so that no reader ever sees a
// half-restored share nor a registered share writable; the former subvolume
// is deleted afterwards.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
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

// Where the copy is made: in the share's own directory (btrfs moves no
// read-only subvolume to another directory), under a name no share can have
// that stays the same for the share, so an interrupted restore's leftover
// is found again.
std::string copyPath(const SnapHolder &holder, const char *name) {
    uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (const char *c = name; *c != '\0'; ++c)
        hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ULL;
    char suffix[17];
    snprintf(suffix, sizeof suffix, "%016" PRIx64, hash);
    return holder.volume + "/@sharerestore." + suffix;
}

int swapIn(const SnapHolder &holder, const std::string &snapshot, const std::string &copy,
           bool registered) {
    if (KESTBtrfsReadOnlySnapshotTake(snapshot.c_str(), copy.c_str()) < 0) return -1;
    if ((!registered && applyReadOnly(copy.c_str(), false) < 0) ||
        renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, holder.source.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        KESTBtrfsDeleteSubvolFaultTolerant(copy.c_str());
        errno = error;
        return fail(kErrSystemCall);
    }
    // copy now holds the share's former content.
    return KESTBtrfsDeleteSubvolFaultTolerant(copy.c_str());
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
    const std::string copy = copyPath(holder, share->szName);
    if (KESTBtrfsIsSubVol(copy.c_str()) == 1 &&
        KESTBtrfsDeleteSubvolFaultTolerant(copy.c_str()) < 0)
        return -1;
    // Registrations wait while the share is swapped, so the read-only flag
    // always follows them.
    return withState(holder.stateDir, kRegistrationFile, [&](StateFile &state) {
        const Json::Value &owners = state.value()["owners"];
        return swapIn(holder, snapshot, copy, owners.isObject() && !owners.empty());
    });
}
