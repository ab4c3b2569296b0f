// A whole-file write lock taken without waiting: held by one process at a
// time, dropped by the kernel when that process ends, never inherited by
// children.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "kestcore/root_own.h"

namespace KestBtrfsReplica {

// The descriptor holding the lock on path (a file of root's own, 0600), or
// -1 when the file cannot be opened or another process holds the lock.
// Lock files may lie where every user writes (/run/lock): a link or another
// user's file at the name gives way to root's own file, never followed nor
// locked.
inline int takeExclusiveLock(const char *path) {
    const int fd = WLIBCRootFileOpenWrite(path, 0600);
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
