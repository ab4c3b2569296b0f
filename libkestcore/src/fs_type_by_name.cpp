/*
 * Maps a mount-table type name to a filesystem type by exact, case-sensitive match. Null or an
 * unlisted name gives FSTYPE_ERR, on which FSInfoGetAll turns to the magic number.
 */
#include <string.h>

#include "kestcore/fs.h"

namespace {

struct NamedType {
    const char *name;
    FSTYPE type;
};

// Mount-table names that decide before the statfs magic number does.
const NamedType kByName[] = {
    {"ext4", FSTYPE_EXT4},
    {"fuse.glusterfs", FSTYPE_GLUSTERFS},
    {"fuse.gvfsd-fuse", FSTYPE_GVFS},
    {"fuse.kestarkvfs", FSTYPE_BKPFUSE},
    {"fuseblk.ntfs", FSTYPE_NTFS},
    {"fuse.ntfs", FSTYPE_NTFS},
};

}  // namespace

FSTYPE KESTFSTypeByName(const char *typeName) {
    if (!typeName) return FSTYPE_ERR;
    for (const NamedType &n : kByName)
        if (strcmp(typeName, n.name) == 0) return n.type;
    return FSTYPE_ERR;
}
