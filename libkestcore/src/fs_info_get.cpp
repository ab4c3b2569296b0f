/*
 * Collects sizes, inode counts, type and read-only state for a list of mount points. One walk of
 * the mount table matches each line to a slot, and the record is filled from the line and then
 * from statfs. The slot array runs parallel to the caller's list and holds null where no record
 * was made, so the returned count can be smaller than the array. The single-point call wraps its
 * path in a one-item list and takes its record from slot 0.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/vfs.h>

#include "fs_mount_table.h"
#include "kestcore/fs.h"
#include "kestcore_internal.h"

static const char kSource[] = "fs_info_get";

namespace {

// The slot for mount point: the first item equal to it whose slot is still
// empty, searching all items circularly after the one matched last; -1 when none.
int freeSlotFor(const WLIBSZLIST *points, FS_INFO *const *slots, const char *point,
                int *lastMatched) {
    int n = points->nItem;
    for (int step = 1; step <= n; step++) {
        // With three items and the last match at 1 the order is 2, 0, 1; the initial -1 makes the
        // first search start at item 0. A list in mount-table order is thus matched at the first
        // step.
        int i = (*lastMatched + step) % n;
        const char *item = WLIBCSzListGet(points, i);
        if (item && !slots[i] && strcmp(item, point) == 0) {
            *lastMatched = i;
            return i;
        }
    }
    return -1;
}

// Sizes, inode counts and (unless the type name decided it) the type from
// statfs; false when the record is to be dropped.
bool fillFromStatfs(FS_INFO *info) {
    struct statfs fs;
    if (statfs(info->szMountPath, &fs) != 0) {
        KC_LOG(LOG_ERR, "Failed to statfs %s", info->szMountPath);
        return false;
    }
    // f_bavail leaves out the blocks reserved for root, so this can be 0 while some blocks are
    // still free.
    info->ullAvailSize = static_cast<unsigned long long>(fs.f_bsize) * fs.f_bavail;
    info->ullTotalSize = static_cast<unsigned long long>(fs.f_bsize) * fs.f_blocks;
    info->ullFreeInodes = fs.f_ffree;
    info->ullTotalInodes = fs.f_files;
    // The name has to decide first: ext4 shares the magic 0xEF53 with ext3, and the magic table
    // answers FSTYPE_EXT3 for it. When neither knows the type, the record is dropped.
    if (info->fsType == FSTYPE_ERR)
        info->fsType = KESTFSTypeByMagic(static_cast<unsigned long>(fs.f_type));
    return info->fsType != FSTYPE_ERR;
}

void freeAll(FS_INFO **slots, int n) {
    for (int i = 0; i < n; i++) FSInfoFree(slots[i]);
    free(slots);
}

}  // namespace

// Each slot is filled from the first mount-table line of its point only.
int FSInfoGetAll(const WLIBSZLIST *mountPoints, FS_INFO ***pInfos) {
    if (!mountPoints || !pInfos) {
        KC_LOG(LOG_ERR, "null input found in FSInfoGetAll()");
        if (pInfos) *pInfos = nullptr;
        return -1;
    }
    *pInfos = nullptr;
    int n = mountPoints->nItem;
    // An empty list still gets one null slot, so success always hands out an array that can be
    // freed.
    FS_INFO **slots = static_cast<FS_INFO **>(calloc(n > 0 ? n : 1, sizeof(FS_INFO *)));
    if (!slots) {
        KC_LOG(LOG_ERR, "Failed to calloc for FS_INFO pointer array");
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int made = 0, lastMatched = -1;
    bool failed = false;
    bool opened = kestcore::forEachMount([&](const kestcore::MountLine &m) {
        // Answering true skips the line and goes on with the walk; only running out of memory
        // stops it.
        if (strcmp(m.type, "aufs") == 0 || n == 0) return true;
        int slot = freeSlotFor(mountPoints, slots, m.point, &lastMatched);
        if (slot < 0) return true;
        FS_INFO *info = static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO)));
        if (!info) {
            KC_LOG(LOG_ERR, "Failed to calloc for %s", m.point);
            KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
            failed = true;
            return false;
        }
        // The path must be in the record before fillFromStatfs, which reads it from there.
        snprintf(info->szMountPath, sizeof(info->szMountPath), "%s", m.point);
        snprintf(info->szDevPath, sizeof(info->szDevPath), "%s", m.device);
        info->state = kestcore::mountIsReadOnly(m) ? FS_STATE_READ_ONLY : FS_STATE_READ_WRITE;
        info->fsType = KESTFSTypeByName(m.type);
        // A dropped record leaves its slot null, so a later line for the same point can still fill
        // it.
        if (!fillFromStatfs(info)) {
            FSInfoFree(info);
            return true;
        }
        slots[slot] = info;
        made++;
        return true;
    });
    if (!opened) KC_LOG(LOG_ERR, "Failed to open /proc/mounts, errno=%m");
    // Failure is all or nothing: the records made so far are freed and *pInfos stays null.
    if (!opened || failed) {
        freeAll(slots, n);
        return -1;
    }
    *pInfos = slots;
    return made;
}

int FSInfoGet(const char *mountPoint, FS_INFO **pInfo) {
    if (!mountPoint || !pInfo) {
        KC_LOG(LOG_ERR, "bad parameter");
        return -1;
    }
    *pInfo = nullptr;
    PWLIBSZLIST points = WLIBCSzListAlloc(1024);
    if (!points || WLIBCSzListPush(&points, mountPoint) < 0) {
        WLIBCSzListFree(points);
        return -1;
    }
    FS_INFO **slots = nullptr;
    int made = FSInfoGetAll(points, &slots);
    WLIBCSzListFree(points);
    if (made < 0) return -1;
    if (!slots) {
        KC_LOG(LOG_ERR, "FSInfoGetAll(): rgpFSInfo is NULL");
        return -1;
    }
    *pInfo = slots[0];
    // Only the array goes; the record now belongs to the caller, who releases it with FSInfoFree.
    // A point without a record gives 0 and a null *pInfo.
    free(slots);
    return made;
}
