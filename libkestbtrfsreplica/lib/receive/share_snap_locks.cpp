// What senders of the first protocol version ask beyond the transfer: a
// system lock on each share snapshot they name (CMD_LOCK) for as long as the
// session lasts, and the share snapshot metadata of each received snapshot
// (CMD_UPDATE).
#include <libgen.h>

#include <cstring>

#include "kest_share.h"
#include "kest_snapshot.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/error.h"
#include "kestcore/hash.h"
#include "receive/snap_receive_internal.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

using namespace Receive;

namespace {

// Owns one core-library hash. The pointer can be null after a failed allocation, so check it
// before use. Calls that take &hash may change the pointer, and the destructor frees whichever
// value it holds last.
struct HashHolder {
    PWLIBSZHASH hash;
    explicit HashHolder(int size) : hash(WLIBCSzHashAlloc(size)) {}
    ~HashHolder() { WLIBCSzHashFree(hash); }
};

// Starts at null because KESTShareGet fills it in through its address. The destructor then covers
// every return path, including those after a failed step.
struct ShareHolder {
    PKESTSHARE share = nullptr;
    ~ShareHolder() { KESTShareFree(share); }
};

// Raises or lowers the receive's system lock on a share snapshot.
int changeShareSnapSyncCount(const char *function, const std::string &shareName,
                             const std::string &snapPath, bool raise) {
    // basename may write into its argument, so it gets a copy. The zero fill and the size minus
    // one keep the copy terminated, with at most 4095 bytes kept. The result can point into this
    // buffer, which must outlive snap: "/a/b/snap1" gives "snap1", and a bare "snap1" stays as it
    // is.
    char copy[4096] = {};
    strncpy(copy, snapPath.c_str(), sizeof(copy) - 1);
    const char *snap = basename(copy);
    ShareHolder share;
    if (KESTShareGet(shareName.c_str(), &share.share) < 0) {
        ENGINE_PLOG_AS(LOG_ERR, function, "KESTShareGet failed. share=%s.[0x%04X %s:%d]",
                       shareName.c_str(), WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 1;
    }
    // Both directions name the same owner, so the decrement applies to the lock that the increment
    // took.
    int rc = raise ? KESTShareSnapSysLockIncrement(share.share, snap, kShareLockOwner)
                   : KESTShareSnapSysLockDecrement(share.share, snap, kShareLockOwner);
    if (rc < 0) {
        ENGINE_PLOG_AS(LOG_ERR, function, "Failed to get snap sys lock, snap=%s, share=%s", snap,
                       shareName.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int addShareSnapSyncCount(const std::string &share, const std::string &snapPath) {
    return changeShareSnapSyncCount("addShareSnapSyncCount", share, snapPath, true);
}

int minusShareSnapSyncCount(const std::string &share, const std::string &snapPath) {
    return changeShareSnapSyncCount("minusShareSnapSyncCount", share, snapPath, false);
}

// The result is sent as the answer, and anything but 0 ends the session: 14 counts as a refusal, 1
// and 22 as a broken session.
int SnapReceiver::handleCMDLOCK(const char *name) {
    if (_sendVersion != SNAP_REPLICA_VERSION_BASE) return 0;
    if (!isSnapshotName(name, _cmd.header.len)) {
        ENGINE_PLOG(LOG_ERR, "Invalid snapshot name");
        return 14;
    }
    std::string share;
    // _snapDestDir is set while CMD_TOKEN is handled, so the share follows from the token's path
    // and not from the sender's text.
    if (!Utils::findShareName(_snapDestDir, share)) {
        ENGINE_PLOG(LOG_ERR, "Failed to get sharename from path : %s", _snapDestPath.c_str());
        return 1;
    }
    if (addShareSnapSyncCount(share, name) != 0) return 22;
    // Recorded only after the lock succeeded, so the clean-up lowers just what was raised. A
    // repeated name is kept twice: A, A, B gives three increments and later three decrements.
    _lockedSnaps.push_back(name);
    return 0;
}

int SnapReceiver::unlockShareSnaps() {
    if (_sendVersion != SNAP_REPLICA_VERSION_BASE) return 0;
    std::string share;
    if (!Utils::findShareName(_snapDestDir, share)) {
        ENGINE_PLOG(LOG_ERR, "Failed to get sharename from path : %s", _snapDestPath.c_str());
        return 1;
    }
    // One failed unlock is logged and the rest still get their turn; the method returns 0 even
    // then.
    for (const std::string &snap : _lockedSnaps)
        if (minusShareSnapSyncCount(share, snap) != 0)
            ENGINE_PLOG(LOG_ERR, "Failed to unlocke snap : %s[0x%04X %s:%d]", snap.c_str(),
                        WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
    _lockedSnaps.clear();
    return 0;
}

// handleCMDUPDATE calls this once the child has finished and before the snapshot is placed, so the
// subvolume is still at _area->path. A nonzero result stops the placement.
int SnapReceiver::updateShareSnapMeta(const char *meta) {
    HashHolder attrs(1024), info(1024);
    if (attrs.hash == nullptr || info.hash == nullptr) {
        ENGINE_LOG(LOG_ERR, "WLIBCSzHashAlloc failed. [0x%04X %s:%d]", WLIBCErrGet(),
                   WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 1;
    }
    std::string shareName;
    if (!Utils::findShareName(_snapDestDir, shareName)) {
        ENGINE_PLOG(LOG_ERR, "Failed to get sharename from path : %s", _snapDestPath.c_str());
        return 1;
    }
    ShareHolder share;
    if (KESTShareGet(shareName.c_str(), &share.share) < 0) {
        ENGINE_PLOG(LOG_ERR, "KESTShareGet failed. share=%s. [0x%04X %s:%d]", shareName.c_str(),
                    WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 1;
    }
    if (!Utils::fillShareSnapMeta(meta, &attrs.hash)) return 19;
    if (KESTSnapFillSubvolInfoWithPath(_area->path.c_str(), &info.hash) < 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to get snapshot [%s] info from subvol.[0x%04X %s:%d]",
                    forLog(_area->path).c_str(), WLIBCErrGet(), WLIBCErrorGetFile(),
                    WLIBCErrorGetLine());
        return 1;
    }
    // Only the size is taken from the received subvolume. Without one, the attributes go on as the
    // sender's metadata left them.
    const char *size = WLIBCSzHashGetValue(info.hash, "snap_size");
    if (size != nullptr && WLIBCSzHashSetValue(&attrs.hash, "snap_size", size) < 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to set share(%s) snapshot(%s) key(%s) value(%s)",
                    shareName.c_str(), _sendingSnap.c_str(), "snap_size", size);
        return 1;
    }
    if (KESTShareSnapDefaultAttr(&attrs.hash) < 0) {
        ENGINE_PLOG(LOG_ERR, "SnapDefaultAttr failed [0x%04X %s:%d]", WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
        return 1;
    }
    // Stored last, under the name CMD_NAME gave, so a failure in an earlier step adds no section
    // to the share.
    if (KESTShareSnapMetaSectionAdd(share.share, _sendingSnap.c_str(), attrs.hash) < 0) {
        ENGINE_PLOG(LOG_ERR, "Failed to add metadata for share [%s], snapshot [%s] [0x%04X %s:%d]",
                    shareName.c_str(), _sendingSnap.c_str(), WLIBCErrGet(), WLIBCErrorGetFile(),
                    WLIBCErrorGetLine());
        return 1;
    }
    return 0;
}

}  // namespace KestBtrfsReplica
