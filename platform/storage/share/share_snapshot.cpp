// The share-snapshot calls: the snapshot store over a share's holder.
#include <sys/stat.h>

#include <cerrno>

#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "snapshot/snap_store.h"
#include "storage_error.h"

using namespace KestStorage;

namespace {

// Runs use on the holder of share: use's answer, or -1 for a bad record.
template <typename Use>
int onShare(const KESTSHARE *share, Use use) {
    // The holder is a local built afresh for each call, so use may refer to it only while it runs.
    // shareHolder has already reported a bad record when it returns false.
    SnapHolder holder;
    if (!shareHolder(share, holder)) return -1;
    return use(holder);
}

}  // namespace

int KESTShareSnapCheckSupport(const KESTSHARE *share, int flags, int reserved) {
    return onShare(share, [&](const SnapHolder &holder) {
        // Both arguments have to be 0. They are looked at after the share record, so a bad record
        // is what gets reported when both are wrong.
        if (flags != 0 || reserved != 0) {
            KEST_STORAGE_ERR(kErrBadArgument, "share_snapshot");
            return -1;
        }
        return checkSupport(holder);
    });
}

// With create nonzero the missing directories are made first; with 0 the path is only computed,
// whether or not it exists.
int KESTShareSnapGetOrCreateSnapDir(const KESTSHARE *share, char *buf, size_t size, int create) {
    return onShare(
        share, [&](const SnapHolder &holder) { return snapDirPath(holder, buf, size, create); });
}

// Answers 1 when the snapshot exists, 0 when it does not and -1 on failure. buf is filled only for
// an answer of 1.
int KESTShareSnapGetSnapPath(const KESTSHARE *share, const char *snap, char *buf, size_t size) {
    return onShare(share,
                   [&](const SnapHolder &holder) { return snapPath(holder, snap, buf, size); });
}

int KESTShareSnapCreateRunLockShareSnapDir(void) {
    // A directory left by an earlier call counts as success, so this can be called repeatedly.
    // Success is 1 here, unlike the calls that answer 0.
    if (mkdir("/run/lock/sharesnap", 0755) != 0 && errno != EEXIST) {
        KEST_STORAGE_ERR(kErrSystemCall, "share_snapshot");
        return -1;
    }
    return 1;
}

// The three lock changes share changeLock and differ only in the last argument: 1 adds a lock, -1
// takes one away and 0 drops all that this owner holds on the snapshot.
int KESTShareSnapSysLockIncrement(const KESTSHARE *share, const char *snap, const char *owner) {
    return onShare(share,
                   [&](const SnapHolder &holder) { return changeLock(holder, snap, owner, 1); });
}

int KESTShareSnapSysLockDecrement(const KESTSHARE *share, const char *snap, const char *owner) {
    return onShare(share,
                   [&](const SnapHolder &holder) { return changeLock(holder, snap, owner, -1); });
}

int KESTShareSnapSysLockRemove(const KESTSHARE *share, const char *snap, const char *owner) {
    return onShare(share,
                   [&](const SnapHolder &holder) { return changeLock(holder, snap, owner, 0); });
}

// Counts the locks of one owner, whereas KESTShareSnapSysLockAny asks whether anyone at all holds
// one.
int KESTShareSnapSysLockCount(const KESTSHARE *share, const char *snap, const char *owner) {
    return onShare(share, [&](const SnapHolder &holder) { return lockCount(holder, snap, owner); });
}

int KESTShareSnapSysLockAny(const KESTSHARE *share, const char *snap) {
    return onShare(share, [&](const SnapHolder &holder) { return anyLock(holder, snap); });
}

// Needs no share: it only fills in missing keys of the caller's hash.
int KESTShareSnapDefaultAttr(PWLIBSZHASH *hash) { return defaultAttributes(hash); }

// Replaces the snapshot's whole stored section, so keys missing from hash are gone afterwards.
int KESTShareSnapMetaSectionAdd(const KESTSHARE *share, const char *snap, const WLIBSZHASH *hash) {
    return onShare(share, [&](const SnapHolder &holder) { return metaAdd(holder, snap, hash); });
}

int KESTShareSnapMetaSectionGet(const KESTSHARE *share, const char *snap, PWLIBSZHASH *hash) {
    return onShare(share, [&](const SnapHolder &holder) { return metaGet(holder, snap, hash); });
}

// Gives more than KESTShareSnapMetaSectionGet: the stored values are joined by ones read from the
// subvolume and by defaults, and a snapshot without a stored section is still answered.
int KESTShareSnapAttrList(const KESTSHARE *share, const char *snap, PWLIBSZHASH *hash) {
    return onShare(share,
                   [&](const SnapHolder &holder) { return attributesInto(holder, snap, hash); });
}

// Despite the question in its name, it answers 0 while there is room and -1 once the limit is
// reached.
int KESTShareSnapCheckReachMaxSnapshot(const KESTSHARE *share) {
    return onShare(share, [&](const SnapHolder &holder) { return reachMax(holder); });
}

int KESTShareSnapUpdateSnapCount(const KESTSHARE *share, int delta) {
    return onShare(share, [&](const SnapHolder &holder) { return updateCount(holder, delta); });
}

int KESTShareSnapLimitSet(const KESTSHARE *share, int limit) {
    return onShare(share, [&](const SnapHolder &holder) { return setLimit(holder, limit); });
}

// A null name gives the snapshot a name made from the current UTC time; taken, when not null,
// receives the name used.
int KESTShareSnapCreate(const KESTSHARE *share, const char *name, char *taken, size_t size) {
    return onShare(
        share, [&](const SnapHolder &holder) { return takeSnapshot(holder, name, taken, size); });
}

// Refused with kErrBusy while any owner holds a lock on the snapshot.
int KESTShareSnapDelete(const KESTSHARE *share, const char *snap) {
    return onShare(share, [&](const SnapHolder &holder) { return deleteSnapshot(holder, snap); });
}

int KESTShareSnapHide(const KESTSHARE *share, const char *snap, int hide) {
    return onShare(share,
                   [&](const SnapHolder &holder) { return hideSnapshot(holder, snap, hide); });
}
