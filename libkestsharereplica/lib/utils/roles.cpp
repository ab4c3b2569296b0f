// The read-only registration that demotes a share, and its release, under a
// per-share lock file; a busy share is tried again for about three seconds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kestcore/platform_file.h"
#include "kestsharereplica/utils.h"
#include "share_log.h"

namespace KestShareReplica {

namespace {

const char kDemoteOwner[] = "share_replica_demote";
const char kDemoteMessageKey[] = "share:dr_readonly_register_message";
const char kLockPrefix[] = "/run/lock/sharesnap/demote_promote_operation_lock";
const char kHomes[] = "homes";
const int kAttempts = 30;
const useconds_t kRetryPause = 100 * 1000;
const int kCoreBusy = 0x0400;

std::string lockPath(const std::string &name) {
    char path[4096];
    snprintf(path, sizeof path, "%s.%s", kLockPrefix, name.c_str());
    return path;
}

// Holds the per-share lock file from construction to destruction.
class OperationLock {
public:
    explicit OperationLock(const std::string &name) : name_(name) {
        held_ = Utils::LockPromoteDemoteOperation(1, name, handle_);
    }
    ~OperationLock() {
        if (held_ && WLIBCFileUnlockByFile(handle_) == 0)
            SHARE_LOG(LOG_ERR, "Failed to unlock %s", kLockPrefix);
    }
    OperationLock(const OperationLock &) = delete;
    OperationLock &operator=(const OperationLock &) = delete;
    bool held() const { return held_; }

private:
    std::string name_;
    int handle_ = -1;
    bool held_ = false;
};

// Runs attempt until it succeeds, at most kAttempts times while the
// platform answers busy; true on success.
bool retryWhileBusy(const std::function<bool()> &attempt) {
    for (int i = 0; i < kAttempts; ++i) {
        // A refusal that records nothing must not read as an earlier busy answer.
        WLIBCErrSetEx(0, __FILE_NAME__, __LINE__);
        if (attempt()) return true;
        if (WLIBCErrGet() != kCoreBusy) return false;
        usleep(kRetryPause);
    }
    return false;
}

// Frees a reason of the platform at the end of the scope.
struct Reason {
    char *text = nullptr;
    ~Reason() { free(text); }
};

}  // namespace

bool Utils::LockPromoteDemoteOperation(int flag, const std::string &name, int &handle) {
    if (KESTShareSnapCreateRunLockShareSnapDir() != 1) return false;
    return WLIBCFileLockTimeByFile(lockPath(name).c_str(), flag, 10, &handle) != 0;
}

bool Utils::isShareDemote(const std::string &name) {
    if (name.empty()) return false;
    return KESTShareAttrReadOnlyIsRegBy(name.c_str(), kDemoteOwner) == 1;
}

int Utils::setShareDemote(const std::string &name, std::string &message) {
    if (name.empty()) return -1;
    // Two writable sides are no conflict for "homes": it is never made read-only.
    if (name == kHomes || isShareDemote(name)) return 0;
    OperationLock lock(name);
    if (!lock.held()) {
        SHARE_LOG(LOG_ERR, "Failed to get lock for %s", name.c_str());
        return -1;
    }
    Reason reason;
    const bool done = retryWhileBusy([&] {
        free(reason.text);
        reason.text = nullptr;
        return KESTShareAttrReadOnlyCanReg(name.c_str(), 0, &reason.text) == 1 &&
               KESTShareAttrReadOnlyReg(name.c_str(), kDemoteOwner, kDemoteMessageKey) == 0;
    });
    if (done) return 0;
    SHARE_LOG(LOG_ERR, "Share %s fails to register readonly, ErrMsg : %s", name.c_str(),
              reason.text != nullptr ? reason.text : "");
    if (reason.text != nullptr) message = reason.text;
    return -1;
}

int Utils::setSharePromote(const std::string &name, std::string &message) {
    if (name.empty()) return -1;
    if (isShareDemote(name)) {
        OperationLock lock(name);
        if (!lock.held()) {
            SHARE_LOG(LOG_ERR, "Failed to get lock for %s", name.c_str());
            return -1;
        }
        if (!retryWhileBusy(
                [&] { return KESTShareAttrReadOnlyUnreg(name.c_str(), kDemoteOwner) == 0; })) {
            SHARE_LOG(LOG_ERR, "Share %s fail to unregister readonly [0x%04X %s:%d]", name.c_str(),
                      SHARE_CORE_ERR);
            return -1;
        }
        return 0;
    }
    // Not ours: writable only when no other owner holds it read-only.
    Reason reason;
    if (KESTShareAttrReadOnlyCanReg(name.c_str(), 0, &reason.text) == 1) return 0;
    if (reason.text != nullptr) message = reason.text;
    return -1;
}

}  // namespace KestShareReplica
