/*
 * Writes the system device path, chosen by the cached RAID answer. Ten bytes hold either path with
 * its terminator; a smaller buffer gets a cut path and the answer is still 0.
 */
#include <stdio.h>

#include "kestcore/conf.h"
#include "kestcore/patch.h"
#include "kestcore_internal.h"

static const char kSource[] = "disk/disk_sys_device_path_get";

int KESTDiskSysDevicePathGet(char *buf, int size) {
    if (!buf || size <= 0) {
        KC_LOG(LOG_ERR, "out put szDevPath can not be NULL and path length can't be zero");
        return -1;
    }
    snprintf(buf, static_cast<size_t>(size), "%s",
             WLIBCConfSupportRaid() ? "/dev/md0" : "/dev/sda1");
    return 0;
}
