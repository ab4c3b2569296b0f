/*
 * Reduces two text settings of a service to one run-key number. Both go through
 * WLIBServiceCfgStringValueGet, so an override or run-time value wins over the base file, and each
 * lookup loads and merges the layers anew.
 */
#include <strings.h>

#include "kestcore/service.h"
#include "kestcore_internal.h"

static const char kSource[] = "servicecfg_service_runkey_get";

// From "auto_start" and "pause", each cut to five characters and compared
// ignoring case: yes (paused: 3) 1, no 2, pause 3.
int WLIBServiceCfgServiceRunkeyGet(const char *service, int *runKey) {
    if (!service || !runKey) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    // Five characters and a terminator just hold "pause"; a longer value such as "paused" is cut
    // to "pause" and matches too.
    char autoStart[6];
    if (WLIBServiceCfgStringValueGet(service, "auto_start", autoStart, sizeof(autoStart)) != 1)
        return -1;
    char pause[6] = "";
    int found = WLIBServiceCfgStringValueGet(service, "pause", pause, sizeof(pause));
    if (found < 0) return -1;
    if (found == 0) pause[0] = '\0';
    // The "pause" setting matters only beside "yes": "no" with pause "yes" still gives
    // WLIBSERVICE_RUNKEY_MANUAL.
    if (strcasecmp(autoStart, "yes") == 0) {
        *runKey =
            strcasecmp(pause, "yes") == 0 ? WLIBSERVICE_RUNKEY_PAUSED : WLIBSERVICE_RUNKEY_AUTO;
    } else if (strcasecmp(autoStart, "no") == 0) {
        *runKey = WLIBSERVICE_RUNKEY_MANUAL;
    } else if (strcasecmp(autoStart, "pause") == 0) {
        *runKey = WLIBSERVICE_RUNKEY_PAUSED;
    } else {
        KC_ERR(WLIBC_ERR_BAD_FORMAT);
        return -1;
    }
    return 0;
}
