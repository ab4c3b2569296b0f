/*
 * Turns rows of the volume table into a list of volume entries. A row may first be left out as
 * cluster storage; the others take number and location from the mount point's name, and size and
 * type from the mounted file system. New entries are built as a separate list and joined to the
 * caller's only once no row has failed, so an error leaves *pList as it was.
 */
#include <stdlib.h>
#include <string.h>

#include "kestcore/volume.h"
#include "kestcore_internal.h"

static const char kSource[] = "volume_internal_lib";

namespace {

// The fixed fields keep the first N-1 characters.
template <size_t N>
void copyCut(char (&field)[N], const char *text) {
    size_t n = strnlen(text, N - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

// Bit 0 of includeCluster turns the test off. A brick lookup that fails (-1) does not count as
// cluster use, so the volume stays listed.
bool leftToCluster(const KESTVolumeTableRow *row, int includeCluster) {
    return (row->location & (DEV_LOC_INTERNAL | DEV_LOC_EBOX)) && !(includeCluster & 1) &&
           KESTVolumeIsUsedByGlusterfs(row->szMountPoint) == 1;
}

void fill(KESTVOLInfo *v, const KESTVolumeTableRow *row, const KESTVolumeId &id,
          const FS_INFO *fs) {
    v->svi_id = id.id;
    v->svi_loc = id.location;
    v->svi_cnrtype = static_cast<SPACE_CONTAINER_TYPE>(row->cnrType);
    copyCut(v->svi_devpath, row->szDevPath);
    copyCut(v->svi_mountpoint, row->szMountPoint);
    v->svi_mounted = fs ? 1 : 0;
    v->svi_fsType = fs ? fs->fsType : FSTYPE_ERR;
    v->svi_freesize = fs ? fs->ullAvailSize : 0;
    v->svi_totalsize = fs ? fs->ullTotalSize : 0;
    v->svi_writeable =
        fs && row->status != KEST_VOLUME_STATUS_CRASHED && fs->state != FS_STATE_READ_ONLY ? 1 : 0;
}

}  // namespace

// Appends the volumes of rows at the end of *pList.
int KESTVolumeInternalInfoListGet(KESTVOLINFOLIST **pList, const KESTVolumeTableRow *rows,
                                  int onlyFirst, int includeCluster) {
    if (!pList) {
        KC_LOG(LOG_ERR, "Bad parameters");
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    KESTVOLINFOLIST *made = nullptr;
    for (const KESTVolumeTableRow *row = rows; row; row = row->next) {
        if (leftToCluster(row, includeCluster)) continue;
        KESTVolumeId id;
        // A path that is no volume path (0) ends the whole call too, not just this row.
        if (KESTVolumePathParse(row->szMountPoint, &id) != 1) {
            KC_LOG(LOG_ERR, "Failed to parse volume path: %s", row->szMountPoint);
            KESTMountVolInfoFree(made);
            return -1;
        }
        KESTVOLINFOLIST *node = static_cast<KESTVOLINFOLIST *>(calloc(1, sizeof(*node)));
        if (!node) {
            KC_LOG(LOG_ERR, "Fail to allocate. errno=%m");
            KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
            KESTMountVolInfoFree(made);
            return -1;
        }
        FS_INFO *fs = nullptr;
        // A failure here is only logged: with fs still null, fill lists the volume as unmounted
        // with zero sizes.
        if (FSInfoGet(row->szMountPoint, &fs) < 0)
            KC_LOG(LOG_ERR, "Failed to get file system information: %s", row->szMountPoint);
        fill(&node->sInfo, row, id, fs);
        FSInfoFree(fs);
        // Putting nodes in front turns the rows round. KESTVolumeTableEnum hands them over in
        // reverse file order, so rows 3, 2, 1 come out as 1, 2, 3.
        node->next = made;
        made = node;
        if (onlyFirst) break;
    }
    KESTVOLINFOLIST **tail = pList;
    while (*tail) tail = &(*tail)->next;
    *tail = made;
    return 0;
}
