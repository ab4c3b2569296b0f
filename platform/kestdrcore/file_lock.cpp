/*
 * Implements a named lock as flock on a file in a private directory. The first lock call opens the
 * file and later calls reuse the descriptor; unlock closes it, so the next lock opens it afresh.
 */
#include "kestdrcore/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "private_dir.h"

namespace KestDRCore {

const char *const FileLock::LOCK_DIR = "/run/lock/kestdrcore";

namespace {

long long nowMs() {
    struct timespec ts;
    // The monotonic clock keeps deadlines right when the system time is changed.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

}  // namespace

FileLock::FileLock(const std::string &name) : name_(name) {}

FileLock::~FileLock() {
    if (fd_ >= 0) close(fd_);
}

bool FileLock::lock(int mode, int waitSeconds) {
    const int kind = mode & (LOCK_SH | LOCK_EX);
    if ((kind != LOCK_SH && kind != LOCK_EX) || !IsPlainName(name_)) return false;
    if (fd_ < 0) {
        int dir = OpenPrivateDir(LOCK_DIR);
        if (dir < 0) return false;
        fd_ = openat(dir, name_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        close(dir);
        if (fd_ < 0) return false;
    }
    const long long deadline = nowMs() + (waitSeconds > 0 ? waitSeconds * 1000LL : 0);
    for (;;) {
        // Always non-blocking, so the deadline stays in force; a blocking flock could wait past
        // it.
        if (flock(fd_, kind | LOCK_NB) == 0) {
            locked_ = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (nowMs() >= deadline) return false;
        // With no descriptors, poll is just a 20 ms sleep between attempts.
        poll(nullptr, 0, 20);
    }
}

bool FileLock::unlock() {
    if (fd_ < 0) return !locked_;
    const bool ok = flock(fd_, LOCK_UN) == 0;
    close(fd_);
    fd_ = -1;
    locked_ = false;
    return ok;
}

}  // namespace KestDRCore
