// Shares of the storage layer. A share is the directory (a subvolume)
// "/volumeN/<name>" of a mounted volume. What the platform keeps about a
// share's snapshots, their system locks per owner and their metadata
// sections, lives in files under "/var/lib/kestshare/<name>".
#pragma once

#include "kest_volume.h"
#include "kestcore/hash.h"
#include "kestcore/list.h"

typedef struct _tag_KESTSHARE_ {
    char szName[256];
    char szVolume[KEST_VOLUME_PATH_SIZE];  // such as "/volume1"
    char szPath[4096];                     // "/volumeN/<name>"
} KESTSHARE, *PKESTSHARE;

// Opens the share of that name into *share (release it with KESTShareFree).
// 0, or -1 with the error record set: 0x0D00 a name that is not one path
// component, 0x1400 no such share.
int KESTShareGet(const char *name, PKESTSHARE *share);
void KESTShareFree(PKESTSHARE share);

// Raise and lower the count of system locks that owner holds on the share's
// snapshot snap; a count never goes below 0. 0, or -1.
int KESTShareSnapSysLockIncrement(const KESTSHARE *share, const char *snap, const char *owner);
int KESTShareSnapSysLockDecrement(const KESTSHARE *share, const char *snap, const char *owner);
// The number of locks owner holds on snap; -1 on failure.
int KESTShareSnapSysLockCount(const KESTSHARE *share, const char *snap, const char *owner);

// Adds to *hash the default attributes of a share snapshot that it lacks.
// 0, or -1.
int KESTShareSnapDefaultAttr(PWLIBSZHASH *hash);
// Stores hash as the metadata section of the share's snapshot snap,
// replacing an earlier one. 0, or -1.
int KESTShareSnapMetaSectionAdd(const KESTSHARE *share, const char *snap, const WLIBSZHASH *hash);
// Reads the metadata section of snap into *hash; 0, or -1 (0x2000 none).
int KESTShareSnapMetaSectionGet(const KESTSHARE *share, const char *snap, PWLIBSZHASH *hash);
