#include <string.h>

#include "conf_internal.h"

static const char kSource[] = "conf";

// 0 when the unit is the pair's "host0", 1 when it is not.
int HAHostDirectionGet(void) {
    kestcluster::PriorityRaise raise;
    char host0[HA_HOSTNAME_SIZE];
    if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0)) != 0) {
        HA_ERR("Failed to get conf %s", "host0");
        return -1;
    }
    char name[HA_HOSTNAME_SIZE] = {};
    if (HASavedHostnameGet(name) <= 0) {
        HA_ERR("Failed to get host name");
        return -1;
    }
    return strcmp(host0, name) == 0 ? 0 : 1;
}
