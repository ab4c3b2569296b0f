/*
 * Maps a statfs magic number to a filesystem type by searching a table; an unlisted number gives
 * FSTYPE_ERR.
 */
#include <stdint.h>

#include "kestcore/fs.h"

namespace {

struct MagicType {
    uint32_t magic;
    FSTYPE type;
};

// The published Linux magic numbers; tmpfs counts as the system disk's ext3.
const MagicType kByMagic[] = {
    {0x4D44, FSTYPE_FAT},       {0xEF53, FSTYPE_EXT3},      {0x1021994, FSTYPE_EXT3},
    {0x9123683E, FSTYPE_BTRFS}, {0x5346544E, FSTYPE_NTFS},  {0xFE534D42, FSTYPE_CIFS},
    {0xFF534D42, FSTYPE_CIFS},  {0x482B, FSTYPE_HFSPLUS},   {0x9660, FSTYPE_ISO},
    {0x15013346, FSTYPE_UDF},   {0x24051905, FSTYPE_UBIFS}, {0x61756673, FSTYPE_AUFS},
    {0x6969, FSTYPE_NFS},       {0x2011BAB0, FSTYPE_EXFAT},
};

}  // namespace

FSTYPE KESTFSTypeByMagic(unsigned long magic) {
    // Only the low 32 bits count: 0x9123683E held in a signed 32-bit field would widen to
    // 0xFFFFFFFF9123683E and otherwise miss its entry.
    for (const MagicType &t : kByMagic)
        if (t.magic == static_cast<uint32_t>(magic)) return t.type;
    return FSTYPE_ERR;
}
