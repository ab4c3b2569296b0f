// Mounted file systems: records taken from the kernel's mount table and
// statfs, the list of mount points, free space, and make-directory-with-parents.
#pragma once

#include <sys/types.h>

#include "kestcore/list.h"

#ifdef __cplusplus
extern "C" {
#endif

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

// FS_INFO state.
#define FS_STATE_READ_WRITE 1
#define FS_STATE_READ_ONLY 2

// One mounted file system. Allocated zeroed by the library, freed with FSInfoFree.
typedef struct {
    char szMountPath[256];            // mount point, as the caller named it
    char szDevPath[256];              // the mount table's first column
    unsigned long long ullAvailSize;  // bytes available to unprivileged users
    unsigned long long ullTotalSize;  // bytes of the whole file system
    int state;                        // FS_STATE_READ_ONLY or FS_STATE_READ_WRITE
    FSTYPE fsType;
    unsigned long long ullFreeInodes;
    unsigned long long ullTotalInodes;
} FS_INFO;

// KESTFSPathEnum filter flags.
#define KESTFS_MOUNT_RW 0x1
#define KESTFS_MOUNT_RO 0x2

// Which mount points KESTFSPathEnum keeps: those starting with szPrefix (null:
// any), and with flags set, only read-write and/or read-only ones.
typedef struct {
    const char *szPrefix;
    int flags;
} KESTFS_MOUNT_FILTER;

int FSInfoGetAll(const WLIBSZLIST *mountPoints, FS_INFO ***pInfos);
int FSInfoGet(const char *mountPoint, FS_INFO **pInfo);
void FSInfoFree(FS_INFO *info);
unsigned long long KESTFSGetFSAvailSize(const char *path);
int KESTFSPathEnum(const KESTFS_MOUNT_FILTER *filter, PWLIBSZLIST *pList);
// mode -1: 0777 under the file-creation mask; owner -1 and -1: left alone.
int KESTFSMkdirP(const char *path, char **pReached, int replace, uid_t uid, gid_t gid, int mode);

// The one table of file-system types. By mount-table type name: FSTYPE_ERR
// when the name decides nothing. By statfs magic number: FSTYPE_ERR when the
// magic number is not one of ours.
FSTYPE KESTFSTypeByName(const char *typeName);
FSTYPE KESTFSTypeByMagic(unsigned long magic);

#ifdef __cplusplus
}
#endif
