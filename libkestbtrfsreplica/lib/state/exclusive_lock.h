// A whole-file write lock taken without waiting: held by one process at a
// time, dropped by the kernel when that process ends, never inherited by
// children.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace KestBtrfsReplica {

// The descriptor holding the lock on path (created 0600), or -1 when the
// file cannot be opened or another process holds the lock.
inline int takeExclusiveLock(const char *path) {
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace KestBtrfsReplica
