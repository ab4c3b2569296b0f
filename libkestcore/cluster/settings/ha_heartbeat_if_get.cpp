/*
 * Reads the heartbeat interface name, which is kept in the DRBD interface setting.
 */
#include "cluster_internal.h"

static const char kSource[] = "conf";

int HAHeartbeatIfGet(char *buf, int size) {
    if (HAConfGet(HA_CONF_DRBD_IF, 0, buf, size) != 0) {
        HA_ERR("Failed to get heartbeat interface.");
        return -1;
    }
    return 0;
}
