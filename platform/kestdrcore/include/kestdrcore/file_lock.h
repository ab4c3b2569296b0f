// A named advisory lock shared by every process of the unit: flock on a file
// of that name in the layer's lock directory. The lock is released by
// `unlock`, by destruction, or when the process ends.
#pragma once

#include <sys/file.h>

#include <string>

namespace KestDRCore {

class FileLock {
public:
    static constexpr int SHARED = LOCK_SH | LOCK_NB;     // 5
    static constexpr int EXCLUSIVE = LOCK_EX | LOCK_NB;  // 6
    // Where the lock files live.
    static const char *const LOCK_DIR;

    // name: one file name, such as "drnode.info.lock".
    explicit FileLock(const std::string &name);
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    virtual ~FileLock();

    // mode: SHARED or EXCLUSIVE; keeps trying for up to waitSeconds (0: once).
    // True when held. Locking again changes the mode of the held lock.
    bool lock(int mode, int waitSeconds);
    bool unlock();
    bool isLocked() const { return locked_; }

private:
    std::string name_;
    int fd_ = -1;
    bool locked_ = false;
};

}  // namespace KestDRCore
