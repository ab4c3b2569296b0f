/*
 * Reads the unit's serial number from its file into a local buffer first, so a failed read leaves
 * the caller's buffer untouched. Failures are entered in the error record under this file's source
 * name.
 */
#include <string.h>
#include <syslog.h>

#include "kestcore/serial.h"
#include "kestcore_internal.h"
#include "serial_file.h"

static const char kSource[] = "kestdosmar_get_serial_number";

namespace {

constexpr char kSerialFile[] = "/usr/kest/etc/kestdosmar/serial";

bool argumentFails(bool ok, const char *condition, int value) {
    if (ok) return false;
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", kSource, __LINE__, condition, value);
    KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
    return true;
}

}  // namespace

int KESTDosmarGetSerialNumber(char *buf, int size) {
    // The checks stop at the first failure, so just one error is recorded per call.
    if (argumentFails(buf != nullptr, "((void *)0) != szSerial", 0) ||
        argumentFails(size >= 1, "0 < cbSize", size))
        return -1;
    char serial[kestcore::kSerialMax + 1];
    int n = kestcore::readSerialFile(kSerialFile, serial);
    if (n < 0) {
        KC_ERR(n == kestcore::kSerialOpenFailed ? WLIBC_ERR_OPEN : WLIBC_ERR_SHORT_READ);
        return -1;
    }
    // Strictly less, because the terminator is copied too: a 10-character serial needs a size of
    // at least 11.
    if (n < size) {
        memcpy(buf, serial, static_cast<size_t>(n) + 1);
        return 0;
    }
    memset(buf, 0, static_cast<size_t>(size));
    KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
    return 0;
}
