/*
 * Reads the internal and expansion-unit rows from the volume table, turns them into volume
 * entries, frees the rows and returns the entries sorted. Null means either no volumes or a
 * failure, and the error code set on each way out tells the two apart.
 */
#include "kestcore/volume.h"
#include "kestcore_internal.h"
#include "volume_internal.h"

static const char kSource[] = "volume_mount_vol_info_enum";

namespace {

// Stable insertion sort by volume number.
KESTVOLINFOLIST *sortedById(KESTVOLINFOLIST *list) {
    KESTVOLINFOLIST *sorted = nullptr;
    while (list) {
        KESTVOLINFOLIST *node = list;
        list = list->next;
        // Passing over equal numbers too keeps their order: with 2 and 5 in place, another 2 goes
        // between them.
        KESTVOLINFOLIST **at = &sorted;
        while (*at && (*at)->sInfo.svi_id <= node->sInfo.svi_id) at = &(*at)->next;
        node->next = *at;
        *at = node;
    }
    return sorted;
}

}  // namespace

// The internal and expansion-unit volumes, ordered by number.
KESTVOLINFOLIST *KESTMountVolInfoEnum(int onlyFirst, int includeCluster) {
    int mask = DEV_LOC_INTERNAL | DEV_LOC_EBOX;
    KESTVolumeTableRow *rows = nullptr;
    if (KESTVolumeTableEnum(&rows, kestcore::volumeLocationFilter, &mask) != 0) {
        KC_LOG(LOG_ERR, "Fail to enum volume table");
        KC_ERR(WLIBC_ERR_VOLUME_TABLE);
        return nullptr;
    }
    KESTVOLINFOLIST *list = nullptr;
    int rc = KESTVolumeInternalInfoListGet(&list, rows, onlyFirst, includeCluster);
    KESTVolumeTableFree(rows);
    if (rc != 0) {
        KC_LOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        KC_ERR(WLIBC_ERR_VOLUME_LIST);
        return nullptr;
    }
    // Clears any error left by a step that failed without ending the enumeration.
    WLIBCErrSetEx(WLIBC_ERR_NONE, kSource, __LINE__);
    return sortedById(list);
}
