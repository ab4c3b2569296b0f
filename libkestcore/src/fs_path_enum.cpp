/*
 * Appends mount points from the mount table to the caller's list, leaving out aufs mounts. A
 * filter can narrow them by path prefix and by read-only or read-write state, and both conditions
 * must hold.
 */
#include <string.h>

#include "fs_mount_table.h"
#include "kestcore/fs.h"
#include "kestcore_internal.h"

static const char kSource[] = "fs_path_enum";

namespace {

bool kept(const KESTFS_MOUNT_FILTER *filter, const kestcore::MountLine &m) {
    if (!filter) return true;
    // The prefix is compared as text, not by path component: "/vol" also passes "/volume1".
    if (filter->szPrefix && strncmp(m.point, filter->szPrefix, strlen(filter->szPrefix)) != 0)
        return false;
    if (!filter->flags) return true;
    // This looks at the leading option alone, unlike mountIsReadOnly, so "corrupt" plays no part.
    // With both flags set, either state passes.
    return (strncmp(m.options, "ro", 2) == 0 && (filter->flags & KESTFS_MOUNT_RO)) ||
           (strncmp(m.options, "rw", 2) == 0 && (filter->flags & KESTFS_MOUNT_RW));
}

}  // namespace

// Appends the mount points of the mount table that pass the filter.
int KESTFSPathEnum(const KESTFS_MOUNT_FILTER *filter, PWLIBSZLIST *pList) {
    if (!pList || !*pList) {
        KC_LOG(LOG_DEBUG, "bad parameter");
        return -1;
    }
    bool opened = kestcore::forEachMount([&](const kestcore::MountLine &m) {
        if (strcmp(m.type, "aufs") != 0 && kept(filter, m)) WLIBCSzListPush(pList, m.point);
        return true;
    });
    if (!opened) {
        KC_LOG(LOG_DEBUG, "Failed to open /proc/mounts, errno=%m");
        return -1;
    }
    return 0;
}
