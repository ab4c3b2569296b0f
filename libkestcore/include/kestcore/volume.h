// The unit's volumes, as the storage manager publishes them in its volume
// table, and the parsing of volume paths.
#pragma once

#include "kestcore/fs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_VOLUME_TABLE_FILE "/run/keststorage/volumetab"

typedef enum {
    DEV_LOC_INTERNAL = 1,
    DEV_LOC_EBOX = 2,  // expansion unit
    DEV_LOC_USB = 4,
    DEV_LOC_SATA = 8,
    DEV_LOC_TMPFS = 16,
    DEV_LOC_SSDCACHE = 32,
    DEV_LOC_GLUSTERFS = 64,
} DEV_LOCATION;

typedef enum {
    SPACE_CROSS_EBOX = 1,
    SPACE_INTERNAL = 2,
    SPACE_EBOX = 4,
    SPACE_UNDEFINED = 8,
} SPACE_CONTAINER_TYPE;

// Volume table row status and task.
#define KEST_VOLUME_STATUS_NORMAL 1
#define KEST_VOLUME_STATUS_CRASHED 2
#define KEST_VOLUME_TASK_NONE 1
#define KEST_VOLUME_TASK_BUILDING 2

// One row of the volume table, in a singly linked list.
typedef struct _tag_KESTVolumeTableRow {
    char szDevPath[128];
    char szMountPoint[128];
    int status;
    int task;
    int cnrType;   // SPACE_CONTAINER_TYPE
    int location;  // DEV_LOCATION
    struct _tag_KESTVolumeTableRow *next;
} KESTVolumeTableRow;

// One volume.
typedef struct {
    int svi_id;  // the digits after the path prefix
    DEV_LOCATION svi_loc;
    SPACE_CONTAINER_TYPE svi_cnrtype;
    FSTYPE svi_fsType;  // FSTYPE_ERR when not mounted
    char svi_devpath[32];
    int svi_mounted;
    char svi_mountpoint[32];
    unsigned long long svi_freesize;
    unsigned long long svi_totalsize;
    int svi_writeable;
} KESTVOLInfo;

// A caller-owned list of volumes, freed with KESTMountVolInfoFree.
typedef struct tag_KESTVOLINFOLIST {
    KESTVOLInfo sInfo;
    struct tag_KESTVOLINFOLIST *next;
} KESTVOLINFOLIST;

// What a volume table filter answers for a row.
#define KEST_VOLTAB_KEEP 0
#define KEST_VOLTAB_DROP 1
#define KEST_VOLTAB_KEEP_AND_END 2
#define KEST_VOLTAB_ABORT 3
typedef int (*KESTVolumeTableFilter)(const KESTVolumeTableRow *row, void *data);

// Number and location of a volume path.
typedef struct {
    int id;
    DEV_LOCATION location;
} KESTVolumeId;

// The volume path that holds a path.
typedef struct {
    char szVolPath[128];
    DEV_LOCATION location;
} KESTVolumePathInfo;

// location mask 0 means internal; include-cluster-volumes bit 0 keeps
// volumes that hold cluster file-system bricks.
KESTVOLINFOLIST *KESTMountVolAllEnum(int onlyFirst, int locationMask, int includeCluster);
KESTVOLINFOLIST *KESTMountVolInfoEnum(int onlyFirst, int includeCluster);
void KESTMountVolInfoFree(KESTVOLINFOLIST *list);
// A null filter keeps every row. Kept rows are put in front of *pRows.
int KESTVolumeTableEnum(KESTVolumeTableRow **pRows, KESTVolumeTableFilter filter, void *data);
void KESTVolumeTableFree(KESTVolumeTableRow *rows);
int KESTVolumeInternalInfoListGet(KESTVOLINFOLIST **pList, const KESTVolumeTableRow *rows,
                                  int onlyFirst, int includeCluster);
int KESTVolumePathParse(const char *path, KESTVolumeId *id);
int KESTVolumePathInfoGet(const char *path, KESTVolumePathInfo *info);
int KESTVolumeIsUsedByGlusterfs(const char *volumePath);

#ifdef __cplusplus
}
#endif
