/*
 * Joins two enumerations into one list: internal volumes through KESTMountVolInfoEnum, then USB
 * and eSATA ones read from the volume table and appended behind them. The sort by number covers
 * the internal part only.
 */
#include "kestcore/volume.h"
#include "kestcore_internal.h"
#include "volume_internal.h"

static const char kSource[] = "volume_mount_vol_all_enum";

namespace {

constexpr int kInternalMask = DEV_LOC_INTERNAL | DEV_LOC_EBOX;
constexpr int kExternalMask = DEV_LOC_USB | DEV_LOC_SATA;

// Appends the USB and eSATA volumes of the mask; false on failure.
bool appendExternal(KESTVOLINFOLIST **list, int onlyFirst, int mask) {
    KESTVolumeTableRow *rows = nullptr;
    if (KESTVolumeTableEnum(&rows, kestcore::volumeLocationFilter, &mask) != 0) {
        KC_LOG(LOG_ERR, "Fail to enum volume table");
        return false;
    }
    int rc = KESTVolumeInternalInfoListGet(list, rows, onlyFirst, 0);
    // The entries hold their own copies of the row's texts, so the rows can go before rc is looked
    // at.
    KESTVolumeTableFree(rows);
    if (rc != 0) {
        KC_LOG(LOG_ERR, "Fail to get vol info list by vol tab list");
        return false;
    }
    return true;
}

}  // namespace

// The volumes of the wanted locations (mask 0: internal); null when none.
KESTVOLINFOLIST *KESTMountVolAllEnum(int onlyFirst, int locationMask, int includeCluster) {
    if (locationMask == 0) locationMask = DEV_LOC_INTERNAL;
    KESTVOLINFOLIST *list = nullptr;
    // Either internal bit brings in both internal and expansion-unit volumes, as the call takes no
    // mask.
    if (locationMask & kInternalMask) list = KESTMountVolInfoEnum(onlyFirst, includeCluster);
    // A failure here is logged and the internal volumes are still returned.
    if ((locationMask & kExternalMask) &&
        !appendExternal(&list, onlyFirst, locationMask & kExternalMask))
        KC_LOG(LOG_ERR, "Fail to enum external volume");
    return list;
}
