/*
 * Reads the configured HA host name with a PriorityRaise in scope for the duration of the read.
 */
#include "cluster_internal.h"

static const char kSource[] = "conf";

int HAHostnameConfGet(char *buf, int size) {
    kestcluster::PriorityRaise raise;
    if (HAConfGet(HA_CONF_HA_HOSTNAME, 0, buf, size) != 0) {
        HA_ERR("Failed to get host from conf.");
        return -1;
    }
    return 0;
}
