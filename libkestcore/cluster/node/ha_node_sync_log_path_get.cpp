/*
 * Builds the path of a node's sync log. The kind selects the file name prefix, and the node type,
 * resolved against the two configured hosts, selects the left or right file. It needs a running
 * cluster and returns -1 when the type or kind cannot be resolved.
 */
#include <string.h>

#include "cluster_internal.h"

static const char kSource[] = "node";

int HANodeSyncLogPathGet(int nodeType, int kind, char *buf, int size) {
    if (nodeType == 0) {
        HA_WARN("Unknown node type");
        return -1;
    }
    if (!HAIsRunning() || !HAIsClusterRunning()) {
        HA_WARN("HA is not running");
        return -1;
    }
    char unit[HA_HOSTNAME_SIZE] = {};
    bool unitKnown = HASavedHostnameGet(unit) == 1;
    if (!unitKnown) HA_ERR("Failed to get host name");
    char host0[HA_HOSTNAME_SIZE] = {}, host1[HA_HOSTNAME_SIZE] = {};
    HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0));
    HAConfGet(HA_CONF_HOST1, 0, host1, sizeof(host1));
    // Without a saved host name neither flag may be set, as an empty unit name would equal an
    // unset host entry.
    bool unitIs0 = unitKnown && strncmp(unit, host0, HA_HOSTNAME_SIZE) == 0;
    bool unitIs1 = unitKnown && strncmp(unit, host1, HA_HOSTNAME_SIZE) == 0;
    const char *prefix = kind == 0 ? "kestha_" : kind == 1 ? "kestlogset_" : nullptr;
    if (!prefix) {
        HA_ERR("Failed to get log prefix");
        return -1;
    }
    if (nodeType > HA_NODE_HOST1 || nodeType < 0) return 0;
    if ((nodeType == HA_NODE_LOCAL || nodeType == HA_NODE_REMOTE) && !unitIs0 && !unitIs1) {
        HA_ERR("Unknown node type: %d", 0);
        return -1;
    }
    // Left stands for host0 and right for host1, whichever unit asks. On host1, the remote type
    // with kind 0 therefore gives kestha_left.log, and the local type gives kestha_right.log.
    bool left = nodeType == HA_NODE_HOST0 || (nodeType == HA_NODE_LOCAL && unitIs0) ||
                (nodeType == HA_NODE_REMOTE && !unitIs0);
    return HASnprintf(buf, size, HA_SYNC_LOG_DIR "%s%s.log", prefix, left ? "left" : "right") < 0
               ? -1
               : 0;
}
