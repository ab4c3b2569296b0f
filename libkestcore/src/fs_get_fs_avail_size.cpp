/*
 * Gives the bytes unprivileged users can still use on the filesystem holding path; 0 means a full
 * filesystem or a failure.
 */
#include <sys/vfs.h>

#include "kestcore/fs.h"
#include "kestcore_internal.h"

static const char kSource[] = "fs_get_fs_avail_size";

unsigned long long KESTFSGetFSAvailSize(const char *path) {
    if (!path) {
        syslog(LOG_ERR, "%s(%d)bad parameter", kSource, __LINE__);
        return 0;
    }
    struct statfs fs;
    if (statfs(path, &fs) != 0) return 0;
    // Widening before the multiplication keeps the product in 64 bits.
    return static_cast<unsigned long long>(fs.f_bsize) * fs.f_bavail;
}
