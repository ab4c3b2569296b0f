// Btrfs subvolume calls of the storage layer. Every function takes absolute
// paths and answers a negative value on failure, with errno set and the core
// library's error record filled.
#pragma once

#include "kestcore/list.h"

// 1 when path is the root of a btrfs subvolume, 0 when it is not (also for a
// path that does not exist or lies on another file system), -1 when the test
// itself fails.
int KESTBtrfsIsSubVol(const char *path);

// Deletes the subvolume at path together with every subvolume nested below
// it; a read-only subvolume that blocks the deletion of a nested one is made
// writable and the deletion is tried once more. 0 or -1.
int KESTBtrfsDeleteSubvolFaultTolerant(const char *path);

// Writable snapshot of the subvolume src at dst (dst must not exist). 0 or -1.
int KESTBtrfsSnapshotTake(const char *src, const char *dst);

// Read-only snapshot of the subvolume src at dst. 0 or -1.
int KESTBtrfsReadOnlySnapshotTake(const char *src, const char *dst);

// Appends to *list the absolute paths of the subvolumes strictly below dir on
// the volume mounted at volume, nested ones before the subvolumes that hold
// them, so that deleting in list order never meets a non-empty parent.
// The number of paths appended, or -1.
int KESTBtrfsListSubvol(const char *volume, const char *dir, WLIBSZLIST **list);

// Sets (readOnly non-zero) or lifts the read-only flag of the subvolume at
// path; its received UUID and transids stay. 0 or -1.
int KESTBtrfsSubvolSetReadOnly(const char *path, int readOnly);
