/*
 * Sets or clears the read-only flag of a btrfs subvolume through libbtrfsutil, accepting absolute
 * paths only and answering failures with an error record and -1.
 */
#include <btrfsutil.h>

#include <cerrno>

#include "kest_btrfs.h"
#include "storage_error.h"

int KESTBtrfsSubvolSetReadOnly(const char *path, int readOnly) {
    if (path == nullptr || path[0] != '/') {
        KEST_STORAGE_ERR(KestStorage::kErrBadArgument, "subvol_read_only");
        errno = EINVAL;
        return -1;
    }
    if (btrfs_util_set_subvolume_read_only(path, readOnly != 0) != BTRFS_UTIL_OK) {
        KEST_STORAGE_ERR(KestStorage::kErrSystemCall, "subvol_read_only");
        return -1;
    }
    return 0;
}
