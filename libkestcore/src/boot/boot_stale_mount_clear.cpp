#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>

#include "kestcore/boot.h"
#include "kestcore_internal.h"

static const char kSource[] = "boot/boot_lock";

namespace {

// Whether a file system is mounted at path in this mount namespace.
bool mountedAt(const char *path) {
    kestcore::File in(fopen("/proc/self/mountinfo", "re"));
    if (!in) return false;
    kestcore::LineReader reader(in.get());
    while (char *line = reader.next()) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT ...
        char *field = line;
        for (int skip = 0; skip < 4 && field; skip++) {
            field = strchr(field, ' ');
            if (field) field++;
        }
        if (!field) continue;
        size_t len = strcspn(field, " \n");
        if (len == strlen(path) && strncmp(field, path, len) == 0) return true;
    }
    return false;
}

}  // namespace

// A program killed while it held the boot partition leaves its mount behind;
// the boot lock tells that no live program holds it, so it can go.
int KESTBootStaleMountClear(void) {
    if (!KESTBootLock()) {
        KC_LOG(LOG_ERR, "cannot take the boot lock to look for a stale mount at %s",
               KEST_BOOT_MOUNT_POINT);
        return -1;
    }
    int cleared = 0;
    // Mounts may be stacked; a link planted at the name is never followed.
    while (mountedAt(KEST_BOOT_MOUNT_POINT)) {
        if (umount2(KEST_BOOT_MOUNT_POINT, UMOUNT_NOFOLLOW | MNT_DETACH) != 0) {
            KC_LOG(LOG_ERR, "failed to unmount the stale mount at %s: %m", KEST_BOOT_MOUNT_POINT);
            cleared = -1;
            break;
        }
        KC_LOG(LOG_ERR, "stale mount at %s cleared", KEST_BOOT_MOUNT_POINT);
        cleared++;
    }
    KESTBootUnlock();
    return cleared;
}
