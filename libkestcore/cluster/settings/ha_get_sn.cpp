/*
 * Fetches the serial number or the custom one, from the configuration first and from the kernel's
 * proc file when that read fails. HAGetSn keeps a PriorityRaise in scope around the whole lookup.
 */
#include <errno.h>
#include <string.h>

#include "cluster_internal.h"
#include "serial_file.h"

static const char kSource[] = "ha_get_sn";

namespace {

int getSn(int custom, char *buf, int size) {
    if (!buf || size <= 0) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    if (HAConfGet(custom ? HA_CONF_HA_SN_CUSTOM : HA_CONF_HA_SN, 0, buf, size) == 0) return 0;
    HA_ERR("Failed to get HA serial number from conf.");
    char serial[kestcore::kSerialMax + 1];
    if (kestcore::readSerialFile(
            custom ? "/proc/sys/kernel/kest_custom_serial" : "/proc/sys/kernel/kest_serial",
            serial) < 0) {
        HA_ERR("Failed to get serial number");
        return -1;
    }
    // The terminator must fit too, so a serial of 13 characters needs a size of 14. A longer
    // serial is not cut short: the buffer is zeroed and an error recorded.
    if (strlen(serial) < static_cast<size_t>(size)) {
        memcpy(buf, serial, strlen(serial) + 1);
    } else {
        memset(buf, 0, static_cast<size_t>(size));
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
    }
    return 0;
}

}  // namespace

int HAGetSn(int custom, char *buf, int size) {
    kestcluster::PriorityRaise raise;
    return getSn(custom, buf, size);
}
