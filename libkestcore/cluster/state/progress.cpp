/*
 * Keeps step numbers as decimal text under a key in HA_STATUS_FILE. progressRead accepts a value
 * only if all of it is a number, and progressWrite leaves the change of the file to tmpFileSetKey.
 */
#include "progress.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include "cluster_internal.h"
#include "kestcore/file.h"

static const char kSource[] = "ha";

namespace kestcluster {

int progressRead(const char *key, int *progress) {
    if (!progress) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    *progress = 0;
    TmpFileOpened status(HA_STATUS_FILE);
    if (!status.ok()) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    char value[1024];
    if (WLIBCFileGetKeyValue(status.path(), key, value, sizeof(value), 0) <= 0) return -1;
    char *end = nullptr;
    errno = 0;
    long number = strtol(value, &end, 10);
    // The whole value must be a number that fits an int: "7" is read as 7, but "7x" is refused and
    // *progress stays 0.
    if (end == value || *end || errno || number < INT_MIN || number > INT_MAX) {
        KC_ERR(WLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    *progress = static_cast<int>(number);
    return 0;
}

int progressWrite(const char *key, int progress) {
    // The longest int, "-2147483648", takes 12 bytes with its terminator.
    char value[16];
    snprintf(value, sizeof(value), "%d", progress);
    return tmpFileSetKey(HA_STATUS_FILE, key, value, kQuotedLineFormat) == 1 ? 0 : -1;
}

}  // namespace kestcluster
