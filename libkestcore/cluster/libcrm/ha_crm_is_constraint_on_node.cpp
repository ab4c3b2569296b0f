/*
 * Asks cibadmin whether the constraint of a rule is set on the given node, matching id and node
 * together because most ids are the same for both hosts.
 */
#include "crm_internal.h"

static const char kSource[] = "libcrm";

bool HACrmIsConstraintOnNode(int nodeType, int rule) {
    // In this state the remote node is answered without a host name lookup or query.
    if (nodeType == HA_NODE_REMOTE && HAClusterStateGet() == HA_CLUSTER_ONE_ABSENT) return false;
    char host[HA_HOSTNAME_SIZE];
    if (!kestcluster::crmHostGet(nodeType, host)) {
        HA_ERR("Failed to get host name of node type %d", nodeType);
        return false;
    }
    char id[HA_CRM_TEXT_SIZE];
    char xpath[HA_CRM_TEXT_SIZE];
    if (!HACrmRuleIdGet(id, rule, host) ||
        HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id=\"%s\" and @node=\"%s\"]", id, host) <
            0)
        return false;
    return kestcluster::crmRunWait({HA_CRM_CIBADMIN, "--query", "--xpath", xpath}) == 0;
}
