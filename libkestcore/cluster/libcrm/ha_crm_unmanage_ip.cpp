/*
 * Takes the IP resource out of cluster management through HACrmSetIPManaged and returns its
 * result.
 */
#include "crm_internal.h"

static const char kSource[] = "libcrm";

int HACrmUnmanageIP(void) {
    HA_NOTICE("HA crm unmanage IP");
    return HACrmSetIPManaged(false);
}
