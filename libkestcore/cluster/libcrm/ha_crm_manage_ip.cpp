/*
 * Logs a notice and puts the IP resource back under the cluster's management.
 */
#include "crm_internal.h"

static const char kSource[] = "libcrm";

int HACrmManageIP(void) {
    HA_NOTICE("HA crm manage IP");
    return HACrmSetIPManaged(true);
}
