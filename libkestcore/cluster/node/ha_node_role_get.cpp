/*
 * Grades how far an online node has come in running the cluster's resources, from the most
 * advanced stage down.
 */
#include "cluster_internal.h"

static const char kSource[] = "node";

int HANodeRoleGet(int nodeType) {
    if ((nodeType != HA_NODE_LOCAL && nodeType != HA_NODE_REMOTE) || !HAIsRunning())
        return HA_NODE_ROLE_NONE;
    if (HAIsSafeMode()) return HA_NODE_ROLE_SAFE_MODE;
    // Only a plain online status goes on; a warning state gives no role.
    if (HANodeStatusGet(nodeType) != HA_NODE_STATUS_ONLINE) return HA_NODE_ROLE_NONE;
    char host[HA_HOSTNAME_SIZE] = {};
    if (!HANodeHostnameGet(nodeType, host, sizeof(host))) {
        HA_ERR("Failed to get node's hostname");
        return HA_NODE_ROLE_NONE;
    }
    // The end resource is tested before the start one, so a node running both reports the end
    // role.
    if (HACrmIsResourceRunningOn(host, "DUMMY_END")) return HA_NODE_ROLE_END;
    if (HACrmIsResourceRunningOn(host, "DUMMY_START")) return HA_NODE_ROLE_START;
    // Reached when neither dummy resource runs here; a single missing resource lowers the role to
    // plain online.
    for (const char *resource : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"})
        if (!HACrmIsResourceRunningOn(host, resource)) return HA_NODE_ROLE_ONLINE;
    return HA_NODE_ROLE_ALL_RUNNING;
}
