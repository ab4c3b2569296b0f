/*
 * Tells which file system holds a path and gives a type its printable name. The lookup checks the
 * path with statfs, then matches its normalised form against the current mount table, and uses the
 * statfs magic number when the table gives no known type.
 */
#include <sys/vfs.h>

#include <string>
#include <vector>

#include "kest_volume.h"
#include "mount_table.h"
#include "storage_error.h"

// The type by the holding mount's table name first, then by the magic
// number; both tables are the core library's.
int KESTGetFSType(const char *path, int flags) {
    using namespace KestStorage;
    if (path == nullptr || path[0] != '/' || flags != 0) {
        KEST_STORAGE_ERR(kErrBadArgument, "fs_type");
        return FSTYPE_ERR;
    }
    struct statfs fs;
    if (statfs(path, &fs) != 0) {
        KEST_STORAGE_ERR(kErrStat, "fs_type");
        return FSTYPE_ERR;
    }
    const auto mounts = currentMounts();
    if (mounts != nullptr) {
        const Mount *m = mountHolding(*mounts, normalisePath(path));
        if (m != nullptr) {
            // The name is asked first because ext2, ext3 and ext4 share one magic number, so
            // f_type cannot tell them apart.
            const FSTYPE byName = KESTFSTypeByName(m->fsType.c_str());
            if (byName != FSTYPE_ERR) return byName;
        }
    }
    const FSTYPE byMagic = KESTFSTypeByMagic(static_cast<unsigned long>(fs.f_type));
    return byMagic != FSTYPE_ERR ? byMagic : FSTYPE_UNKOWN;
}

const char *KESTFSTypeName(int type) {
    switch (type) {
        case FSTYPE_BTRFS:
            return "btrfs";
        case FSTYPE_EXT4:
            return "ext4";
        case FSTYPE_EXT3:
            return "ext3";
        case FSTYPE_EXT2:
            return "ext2";
        default:
            return "unknown";
    }
}
