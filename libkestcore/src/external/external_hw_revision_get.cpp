/*
 * Reads one line of the hardware revision file into the caller's buffer and trims it. Getting no
 * line is not a failure: it is logged, taken as the first revision and answered with 0.
 */
#include <string.h>

#include "kestcore/hardware.h"
#include "kestcore/proc.h"
#include "kestcore/str.h"
#include "kestcore_internal.h"

static const char kSource[] = "external/external_hw_revision_get";

int KESTExternalHwRevisionGet(char *buf, int size) {
    if (!buf || size <= 0) {
        KC_LOG(LOG_ERR, "parameter error.");
        return -1;
    }
    // Cleared before the open, so a file that cannot be opened leaves an empty string behind.
    memset(buf, 0, static_cast<size_t>(size));
    kestcore::File in(fopen(KEST_HW_REVISION_FILE, "re"));
    if (!in) {
        KC_LOG(LOG_ERR, "can't open %s.", KEST_HW_REVISION_FILE);
        return -1;
    }
    if (!WLIBCProcFgets(buf, size, in.get())) {
        KC_LOG(LOG_ERR, "file is empty, assuming the first revision.");
        return 0;
    }
    if (WLIBCStrTrimSpace(buf, nullptr) < 0) {
        KC_LOG(LOG_ERR, "WLIBCStrTrimSpace() failed!");
        return -1;
    }
    return 0;
}
