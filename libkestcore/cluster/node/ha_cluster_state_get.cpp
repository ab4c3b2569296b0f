/*
 * Condenses the statuses of the two hosts into one cluster state, where the first matching test
 * decides.
 */
#include "cluster_internal.h"

int HAClusterStateGet(void) {
    if (!HAIsRunning() || !HAIsClusterRunning()) return HA_CLUSTER_NO_PAIR;
    int a = HANodeStatusGet(HA_NODE_HOST0), b = HANodeStatusGet(HA_NODE_HOST1);
    auto either = [&](int status) { return a == status || b == status; };
    if (either(HA_NODE_STATUS_STANDALONE)) return HA_CLUSTER_NO_PAIR;
    if (a == HA_NODE_STATUS_ONLINE && b == HA_NODE_STATUS_ONLINE) return HA_CLUSTER_BOTH_ONLINE;
    // Tested before the absent case, so error paired with none is an error. Online paired with
    // offline matches no test and ends as mixed.
    if (either(HA_NODE_STATUS_ERROR)) return HA_CLUSTER_ERROR;
    if ((a == HA_NODE_STATUS_ONLINE && b == HA_NODE_STATUS_NONE) ||
        (b == HA_NODE_STATUS_ONLINE && a == HA_NODE_STATUS_NONE))
        return HA_CLUSTER_ONE_ABSENT;
    return HA_CLUSTER_MIXED;
}
