#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "cluster_internal.h"

static const char kSource[] = "ha_get_sn";

namespace {

constexpr int kMaxSerial = 35;

// The unit's own serial, without its line feed; false on failure.
bool unitSerial(int custom, char (&serial)[kMaxSerial + 1]) {
    kestcore::Fd fd(open(custom ? "/proc/sys/kernel/kest_custom_serial" : "/proc/sys/kernel/kest_serial",
                         O_RDONLY | O_CLOEXEC));
    memset(serial, 0, sizeof(serial));
    ssize_t n = fd.get() < 0 ? -1 : read(fd.get(), serial, kMaxSerial);
    if (n < 0) return false;
    if (n > 0 && serial[n - 1] == '\n') serial[n - 1] = '\0';
    return true;
}

int getSn(int custom, char *buf, int size) {
    if (!buf || size <= 0) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    if (HAConfGet(custom ? HA_CONF_HA_SN_CUSTOM : HA_CONF_HA_SN, 0, buf, size) == 0) return 0;
    HA_ERR("Failed to get HA serial number from conf.");
    char serial[kMaxSerial + 1];
    if (!unitSerial(custom, serial)) {
        HA_ERR("Failed to get serial number");
        return -1;
    }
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
