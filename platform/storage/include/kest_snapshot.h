// Snapshot attributes of the storage layer.
#pragma once

#include "kestcore/hash.h"

// Stores the attributes of the subvolume at path into *hash:
//   "id"     subvolume id (decimal)
//   "uuid"   the subvolume's own UUID
//   "puuid"  UUID of the subvolume it was snapshotted from, "" for none
//   "ruuid"  the UUID it was received from when it was received, else its own
//            UUID: the identity a snapshot keeps on both ends of a transfer
//   "otime"  creation time, seconds since the epoch
//   "readonly" "1" or "0"
//   "snap_size" apparent size in bytes of the files in the subvolume
// UUIDs are 36-character lower-case text. 0, or -1 when path is not a
// subvolume or its attributes cannot be read.
int KESTSnapFillSubvolInfoWithPath(const char *path, WLIBSZHASH **hash);
