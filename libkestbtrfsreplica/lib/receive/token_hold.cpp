/*
 * Serializes sessions on tokens with flock on files under /run/lock. TokenClaim waits for one
 * global lock in its constructor, and callers learn from held() whether it got it. TokenHold locks
 * one file per token; tryTake and take share acquire, which loops until the file it locked is
 * still the one at the path.
 */
#include "receive/token_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "receive/snap_receive_internal.h"
#include "state/state_dir.h"

namespace KestBtrfsReplica {

using namespace Receive;

namespace {

constexpr char kTokenClaimLock[] = "/run/lock/kestbtrfsreplica/recv_token_claim.lock";
// Hold files are named after tokens: the directory is private.
constexpr char kHoldDir[] = "/run/lock/kestbtrfsreplica/recv_session";

int lockFd(int fd, int how) {
    int rc;
    do {
        rc = flock(fd, how);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

TokenClaim::TokenClaim() {
    makeStateDirectory(kLockDir);
    _fd = open(kTokenClaimLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (_fd >= 0 && lockFd(_fd, LOCK_EX) != 0) {
        close(_fd);
        _fd = -1;
    }
}

TokenClaim::~TokenClaim() {
    if (_fd >= 0) close(_fd);
}

std::string TokenHold::pathOf(const std::string &token) {
    return std::string(kHoldDir) + "/" + token;
}

// Closes without unlinking: a child that inherited the descriptor may still hold the lock, and a
// removed name would let another session lock a fresh file beside it.
TokenHold::~TokenHold() {
    if (_fd >= 0) close(_fd);
}

bool TokenHold::tryTake(const std::string &token, bool inherited) {
    return acquire(token, false, inherited);
}

bool TokenHold::take(const std::string &token) { return acquire(token, true, false); }

bool TokenHold::acquire(const std::string &token, bool wait, bool inherited) {
    // One object holds one token at a time; a second take fails and keeps the first.
    if (_fd >= 0) return false;
    if (!makePrivateStateDirectory(kHoldDir)) return false;
    const std::string path = pathOf(token);
    for (;;) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT | (inherited ? 0 : O_CLOEXEC), 0600);
        if (fd < 0) return false;
        if (lockFd(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
            close(fd);
            return false;
        }
        // A holder that finished removed the file while this one waited on
        // it: the lock of a removed file guards nothing.
        struct stat held, named;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            _fd = fd;
            _path = path;
            return true;
        }
        close(fd);
    }
}

void TokenHold::release() {
    if (_fd < 0) return;
    // Unlink comes before close, while the lock is still held; the other way round, this could
    // remove a file that the next holder has just locked.
    unlink(_path.c_str());
    close(_fd);
    _fd = -1;
}

}  // namespace KestBtrfsReplica
