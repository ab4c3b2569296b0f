/*
 * Tells whether a volume holds a cluster brick by cutting the path down to its volume and
 * searching that directory for an entry named "@brick". The cheap checks come first: a machine
 * that is no storage node gets 0 before the path is even parsed.
 */
#include "kestcore/conf.h"
#include "kestcore/file.h"
#include "kestcore/glusterfs.h"
#include "kestcore/volume.h"
#include "kestcore_internal.h"

static const char kSource[] = "volume_is_used_by_glusterfs";

// 1 when the volume holding path has a cluster file-system brick at its top.
int KESTVolumeIsUsedByGlusterfs(const char *volumePath) {
    if (!volumePath) {
        KC_LOG(LOG_ERR, "Bad Parameter.");
        return -1;
    }
    int storage = KESTGlusterfsIsStorageNode();
    if (storage < 0) {
        KC_LOG(LOG_ERR, "Failed to check storage node of glusterservice.");
        return storage;
    }
    if (storage == 0) return 0;
    KESTVolumePathInfo info;
    if (KESTVolumePathInfoGet(volumePath, &info) != 0) return -1;
    // Expansion-unit volumes count only with dual-head support; other locations answer 0 without a
    // search.
    bool lookedAt = info.location == DEV_LOC_INTERNAL ||
                    (info.location == DEV_LOC_EBOX && WLIBCConfSupportDualHead());
    if (!lookedAt) return 0;
    PWLIBSZLIST bricks = WLIBCSzListAlloc(1024);
    if (!bricks) {
        KC_LOG(LOG_ERR, "Failed to alloc list.");
        return -1;
    }
    int found = WLIBCFileEnumDir(info.szVolPath, "@brick", &bricks, 0);
    WLIBCSzListFree(bricks);
    // Several matches still give 1, while 0 and negative errors pass through unchanged.
    return found > 0 ? 1 : found;
}
