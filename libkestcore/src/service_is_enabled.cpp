/*
 * Answers 1 or 0 from the service's run key alone.
 */
#include "kestcore/service.h"
#include "kestcore_internal.h"

static const char kSource[] = "service_is_enabled";

// A paused service counts as enabled.
int WLIBServiceIsEnabled(const char *service) {
    if (!service) {
        KC_LOG(LOG_ERR, "Invaild Argument (%s)=[%d]", "((void *)0) != szServiceName", 0);
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return 0;
    }
    int runKey = 0;
    // An unreadable run key also gives 0, so callers cannot tell that failure from a service not
    // enabled.
    if (WLIBServiceCfgServiceRunkeyGet(service, &runKey) != 0) return 0;
    return runKey == WLIBSERVICE_RUNKEY_AUTO || runKey == WLIBSERVICE_RUNKEY_PAUSED ? 1 : 0;
}
