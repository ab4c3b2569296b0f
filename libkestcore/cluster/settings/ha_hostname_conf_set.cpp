/*
 * Stores the HA host name with a PriorityRaise in scope for the duration of the write.
 */
#include "cluster_internal.h"

static const char kSource[] = "conf";

int HAHostnameConfSet(const char *host) {
    kestcluster::PriorityRaise raise;
    if (HAConfSet(HA_CONF_HA_HOSTNAME, 0, host) != 0) {
        HA_ERR("Failed to set host to conf");
        return -1;
    }
    return 0;
}
