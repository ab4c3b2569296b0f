#include <sys/vfs.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kest_volume.h"
#include "mount_table.h"
#include "storage_error.h"

namespace {

struct NamedType {
    const char *name;
    FSTYPE type;
};

// Mount-table names that decide before the magic number does.
const NamedType kByName[] = {
    {"ext4", FSTYPE_EXT4},
    {"fuse.glusterfs", FSTYPE_GLUSTERFS},
    {"fuse.gvfsd-fuse", FSTYPE_GVFS},
    {"fuse.kestarkvfs", FSTYPE_BKPFUSE},
    {"fuseblk.ntfs", FSTYPE_NTFS},
    {"fuse.ntfs", FSTYPE_NTFS},
};

struct MagicType {
    uint32_t magic;
    FSTYPE type;
};

const MagicType kByMagic[] = {
    {0x4D44, FSTYPE_FAT},       {0xEF53, FSTYPE_EXT3},      {0x1021994, FSTYPE_EXT3},
    {0x9123683E, FSTYPE_BTRFS}, {0x5346544E, FSTYPE_NTFS},  {0xFE534D42, FSTYPE_CIFS},
    {0xFF534D42, FSTYPE_CIFS},  {0x482B, FSTYPE_HFSPLUS},   {0x9660, FSTYPE_ISO},
    {0x15013346, FSTYPE_UDF},   {0x24051905, FSTYPE_UBIFS}, {0x61756673, FSTYPE_AUFS},
    {0x6969, FSTYPE_NFS},       {0x2011BAB0, FSTYPE_EXFAT},
};

}  // namespace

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
    std::vector<Mount> mounts;
    if (readMounts(mounts)) {
        const Mount *m = mountHolding(mounts, normalisePath(path));
        if (m != nullptr)
            for (const NamedType &n : kByName)
                if (m->fsType == n.name) return n.type;
    }
    const uint32_t magic = static_cast<uint32_t>(fs.f_type);
    for (const MagicType &t : kByMagic)
        if (t.magic == magic) return t.type;
    return FSTYPE_UNKOWN;
}
