#include <string.h>

#include "kestcore/serial.h"
#include "kestcore_internal.h"
#include "serial_file.h"

static const char kSource[] = "dsinfo_get_serial_number";

namespace {

const char *serialFileOf(int kind) {
    switch (kind) {
        case WLIBC_SERIAL_KIND_SERIAL:
            return "/proc/sys/kernel/kest_serial";
        case WLIBC_SERIAL_KIND_CUSTOM:
            return "/proc/sys/kernel/kest_custom_serial";
        default:
            return nullptr;
    }
}

}  // namespace

// Copies the kernel's serial of the kind; a serial that does not fit leaves
// the buffer cleared, records 0x0D00 and still answers 0.
int WLIBDsinfoGetSerialNumber(char *buf, int size, int kind) {
    if (!buf || size < 1) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    const char *path = serialFileOf(kind);
    if (!path) return -1;
    char serial[kestcore::kSerialMax + 1];
    int n = kestcore::readSerialFile(path, serial);
    if (n < 0) return -1;
    if (n < size) {
        memcpy(buf, serial, static_cast<size_t>(n) + 1);
        return 0;
    }
    memset(buf, 0, static_cast<size_t>(size));
    KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
    return 0;
}
