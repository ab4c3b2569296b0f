// Snapshot system locks of a share: a count per owner that protects a
// snapshot while a transfer builds on it. Each member changes all the named
// snapshots or none: a failure undoes what it changed.
#include <functional>

#include "handles.h"
#include "kest_share_snapshot.h"
#include "kestsharereplica/utils.h"
#include "share_log.h"

namespace KestShareReplica {

namespace {

using namespace detail;

const char kSendOwner[] = "share_replica_send";
const char kRecvOwner[] = "share_replica_recv";

using SnapOp = std::function<int(const KESTSHARE *, const char *, const char *)>;

int raise(const KESTSHARE *s, const char *snap, const char *owner) {
    return KESTShareSnapSysLockIncrement(s, snap, owner);
}
int lower(const KESTSHARE *s, const char *snap, const char *owner) {
    return KESTShareSnapSysLockDecrement(s, snap, owner);
}
int removeAll(const KESTSHARE *s, const char *snap, const char *owner) {
    return KESTShareSnapSysLockRemove(s, snap, owner);
}

// Runs op on every name in order; on a failure runs undo on the names done
// before it, in the same order, and answers false.
bool allOrNone(const std::string &shareName, const char *owner,
               const std::vector<std::string> &names, const SnapOp &op, const SnapOp &undo,
               const char *failText, const char *undoText) {
    if (shareName.empty() || owner == nullptr || *owner == '\0') return false;
    Share share;
    if (KESTShareGet(shareName.c_str(), share.ptr()) < 0) {
        SHARE_LOG(LOG_ERR, "KESTShareGet failed. share=%s. [0x%04X %s:%d]", shareName.c_str(),
                  SHARE_CORE_ERR);
        return false;
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (op(share.get(), names[i].c_str(), owner) >= 0) continue;
        SHARE_LOG(LOG_ERR, "%s: %s, share=%s [0x%04X %s:%d]", failText, names[i].c_str(),
                  shareName.c_str(), SHARE_CORE_ERR);
        for (size_t j = 0; j < i; ++j)
            if (undo(share.get(), names[j].c_str(), owner) < 0)
                SHARE_LOG(LOG_ERR, "%s: %s, share=%s", undoText, names[j].c_str(),
                          shareName.c_str());
        return false;
    }
    return true;
}

const char kLockFail[] = "Failed to lock snap";
const char kUnlockFail[] = "Failed to unlock snap";

}  // namespace

bool Utils::lockShareSnap(const std::string &share, const std::string &owner,
                          const std::vector<std::string> &names) {
    return allOrNone(share, owner.c_str(), names, raise, lower, kLockFail, kUnlockFail);
}

bool Utils::lockSendShareSnaps(const std::string &share, const std::vector<std::string> &names) {
    return lockShareSnap(share, kSendOwner, names);
}

bool Utils::lockRecvShareSnaps(const std::string &share, const std::vector<std::string> &names) {
    return lockShareSnap(share, kRecvOwner, names);
}

bool Utils::unlockSendShareSnaps(const std::string &share, const std::vector<std::string> &names) {
    return allOrNone(share, kSendOwner, names, lower, raise, kUnlockFail, kLockFail);
}

bool Utils::unlockRecvShareSnaps(const std::string &share, const std::vector<std::string> &names) {
    return allOrNone(share, kRecvOwner, names, removeAll, raise, kUnlockFail, kLockFail);
}

}  // namespace KestShareReplica
