/*
 * Reads the main HA interface from the conf, and fails when HA is not running.
 */
#include <string.h>

#include "cluster_internal.h"

int HAMainIfGet(char *buf, int size) {
    kestcluster::PriorityRaise raise;
    if (!HAIsRunning() || !buf || size <= 0) return -1;
    memset(buf, 0, static_cast<size_t>(size));
    return HAConfGet(HA_CONF_HA_IF_MAIN, 0, buf, size) == 0 ? 0 : -1;
}
