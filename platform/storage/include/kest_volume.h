// Volumes and file systems of the storage layer. A volume is a file system
// mounted at "/volumeN".
#pragma once

// File-system types.
typedef enum {
    FSTYPE_ERR = -1,
    FSTYPE_FAT = 0,
    FSTYPE_EXT3 = 1,
    FSTYPE_EXT4 = 2,
    FSTYPE_BTRFS = 3,
    FSTYPE_NTFS = 5,
    FSTYPE_CIFS = 6,
    FSTYPE_HFSPLUS = 7,
    FSTYPE_ISO = 8,
    FSTYPE_UDF = 9,
    FSTYPE_GLUSTERFS = 10,
    FSTYPE_UBIFS = 11,
    FSTYPE_GVFS = 12,
    FSTYPE_AUFS = 13,
    FSTYPE_NFS = 14,
    FSTYPE_NUM = 15,
    FSTYPE_DEFAULT = 16,
    FSTYPE_UNKOWN = 17,
    FSTYPE_EXFAT = 18,
    FSTYPE_EXT2 = 19,
    FSTYPE_BKPFUSE = 20,
} FSTYPE;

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
