/*
 * Reads the local node's role with a PriorityRaise in scope, so a raised priority lasts only for
 * the query.
 */
#include "cluster_internal.h"

int HALocalRoleGet(void) {
    kestcluster::PriorityRaise raise;
    return HANodeRoleGet(HA_NODE_LOCAL);
}
