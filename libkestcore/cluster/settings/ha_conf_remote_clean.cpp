/*
 * Clears the stored settings of the remote host one by one and stops at the first failure, leaving
 * the entries already cleared as they are.
 */
#include "cluster_internal.h"

static const char kSource[] = "conf";

int HAConfRemoteClean(void) {
    if (HAConfSet(HA_CONF_IS_HYBRID, 0, "false") != 0) {
        HA_ERR("failed to clean is_hybrid.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_HOSTNAME, 0, "") != 0) {
        HA_ERR("failed to clean remote host.");
        return -1;
    }
    if (HAConfSet(HA_CONF_REMOTE_IP, 0, "") != 0) {
        HA_ERR("failed to clean remote ip.");
        return -1;
    }
    // The MAC setting has several indexes, and each must be emptied.
    for (int index = 0; index < HA_CONF_INDEXES; ++index)
        if (HAConfSet(HA_CONF_REMOTE_MAC, index, "") != 0) {
            HA_ERR("failed to clean remote mac.");
            return -1;
        }
    return 0;
}
