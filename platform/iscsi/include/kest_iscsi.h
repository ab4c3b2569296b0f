// LUNs of the iSCSI layer. A LUN is a record in the layer's root-only store
// ("/var/lib/kestiscsi/luns.json", mode 0600, under a lock file beside it)
// and, unless its type is 1 (a block LUN), a file on its btrfs volume whose
// first 36 bytes are the LUN's uuid:
//   flag 0x1 set:   <location>/@iSCSI/EP_unmap/<dir>
//   else flag 0x20: <location>/@iSCSI/tmp/<dir>/<base>_00000
//   else:           <location>/@iSCSI/LUN/<type word>/<dir>/<base>_00000
// with the type words of KESTiSCSILunTypeWord.
//
// Every call answers 0 on success and -1 on failure with the core library's
// error record set: 0x0D00 a bad argument (a name that is not one path
// component, a location that is not a mounted volume directory, a path that
// does not fit), 0x2000 no such LUN, 0x1500 the uuid or name is taken, 0x0900
// or 0x0B00 the store or a file could not be read or written.
#pragma once

#include <cstddef>

#define KEST_ISCSI_UUID_SIZE 37  // 36 characters and the terminator
#define KEST_ISCSI_NAME_SIZE 256
#define KEST_ISCSI_PATH_SIZE 4095

// Flag bits of a LUN record.
#define KEST_ISCSI_LUN_FLAG_EP_UNMAP 0x1  // its endpoint is unmapped
#define KEST_ISCSI_LUN_FLAG_TMP 0x20      // still being made

typedef struct _tag_KESTISCSILUN_ {
    int lid;                            // LUN id, from 1, never reused while the LUN exists
    char szUuid[KEST_ISCSI_UUID_SIZE];  // the DR plans' target id
    char szName[KEST_ISCSI_NAME_SIZE];
    int type;                               // 1, 3, 7, 15, 31, 47, 71, 79, 143, 263, 295 or another
    unsigned int flags;                     // KEST_ISCSI_LUN_FLAG_*
    char szLocation[KEST_ISCSI_PATH_SIZE];  // the btrfs volume holding it, such as "/volume1"
    char szDirName[KEST_ISCSI_NAME_SIZE];
    char szBaseName[KEST_ISCSI_NAME_SIZE];
    int retentionId;      // the id its snapshot schedule goes by (its lid by default)
    int appAware;         // snapshots taken application-aware
    int schedTaskId;      // its local snapshot schedule task, -1 when none
    int snapshotsLoaded;  // its snapshots are loaded (mounted for browsing)
} KESTISCSILUN, *PKESTISCSILUN;

// The word of a type number in the file path ("FILE", "THIN", ..., "UNKNOWN").
const char *KESTiSCSILunTypeWord(int type);

// Fills *lun with the LUN of that id; reserved must be 0.
int KESTiSCSILunGetByLid(int lid, int reserved, PKESTISCSILUN lun);
// Fills *lun with the LUN of that uuid.
int KESTiSCSILunGetByUuid(const char *uuid, PKESTISCSILUN lun);
// All LUNs in lid order into a new array of *count records (release it with
// KESTiSCSILunListFree); an empty store gives a null array and 0.
int KESTiSCSILunEnum(PKESTISCSILUN *luns, int *count);
void KESTiSCSILunListFree(PKESTISCSILUN luns);

// The file path of a LUN into buf (an empty text for type 1); -1 when it does
// not fit. The layer's own: callers build the path from the record.
int KESTiSCSILunFilePathGet(const KESTISCSILUN *lun, char *buf, size_t size);
// Reads the uuid at the start of the LUN file at path into uuid
// (KEST_ISCSI_UUID_SIZE bytes).
int KESTiSCSIEpFileUuidGet(const char *path, char *uuid);

// Makes a LUN: its record and its file. lun gives name, type, flags,
// location and, optionally, uuid (empty: a new one), directory and base names
// (empty: the uuid and the name) and retention id (0: the lid); the lid, the
// uuid and the names made are written back. A schedule task id starts at -1.
int KESTiSCSILunCreate(PKESTISCSILUN lun);
// Stores the settings of an existing LUN (app-aware, schedule task id,
// snapshots loaded, retention id); its identity and file stay as they are.
int KESTiSCSILunUpdate(const KESTISCSILUN *lun);
// Removes the LUN of that id: its file, then its record.
int KESTiSCSILunDelete(int lid);

// Takes a snapshot of the LUN of that id: a clone of its file (btrfs shares
// the blocks) at "<location>/@iSCSI/snapshot/<uuid>/<name>", root only,
// named by the time as share snapshots are ("GMT+00-YYYY.MM.DD-HH.MM.SS");
// the name into taken (size bytes). A block LUN (no file) is refused with
// 0x0D00, a name taken in the same second with 0x1500.
int KESTiSCSILunSnapCreate(int lid, char *taken, size_t size);
