// Volumes and file systems of the storage layer. A volume is a file system
// mounted at "/volumeN".
#pragma once

// File-system types (FSTYPE): the core library's one table.
#include "kestcore/fs.h"
// Volume records (KESTVOLInfo): the core library's.
#include "kestcore/volume.h"

// Size of the buffer that VolumePathParseEx fills, terminating NUL included.
#define KEST_VOLUME_PATH_SIZE 144

// Writes into volume (KEST_VOLUME_PATH_SIZE bytes) the mount point of the
// volume that holds path, such as "/volume1". An existing path is resolved
// first (symbolic links, "." and ".."), a missing one is normalised as text,
// so "/volume1/../etc" lies on no volume. 0, or -1 when path is not absolute
// or lies on no mounted volume.
int VolumePathParseEx(const char *path, char *volume);

// File-system type (FSTYPE) of the file system that holds path; flags are
// reserved and must be 0. FSTYPE_ERR (-1) on failure.
int KESTGetFSType(const char *path, int flags);

// A file-system type's name as the volume web API answers it ("btrfs",
// "ext4", "ext3", "ext2"), "unknown" for any other type.
const char *KESTFSTypeName(int type);

// Fills *info with the mounted volume whose mount point is volPath (such as
// "/volume1"): number, location, container, file-system type, device, sizes
// and writability. 0, or -1 when volPath is not the mount point of a mounted
// volume or the file system cannot be read.
int KESTMountVolInfoGet(const char *volPath, KESTVOLInfo *info);
