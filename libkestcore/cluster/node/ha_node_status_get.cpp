/*
 * Turns a node type into a node status. HANodeStatusGet first settles the cases where the cluster
 * is not running, then hostOfType maps the type to a host name, HANodeCrmStatusGet fetches that
 * host's state bits, and statusOfBits reduces them to one status.
 */
#include <string.h>

#include "cluster_internal.h"

static const char kSource[] = "node";

namespace {

// The host name the node type stands for; false when the unit is neither host.
bool hostOfType(int nodeType, char (&host)[HA_HOSTNAME_SIZE]) {
    char unit[HA_HOSTNAME_SIZE] = {};
    if (HASavedHostnameGet(unit) != 1) HA_ERR("Failed to get host name");
    char host0[HA_HOSTNAME_SIZE] = {}, host1[HA_HOSTNAME_SIZE] = {};
    HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0));
    HAConfGet(HA_CONF_HOST1, 0, host1, sizeof(host1));
    bool unitIs0 = strcmp(unit, host0) == 0, unitIs1 = strcmp(unit, host1) == 0;
    // Local and remote are defined relative to this unit, so they need it to be one of the two
    // hosts; the HOST0 and HOST1 types resolve without it.
    if ((nodeType == HA_NODE_LOCAL || nodeType == HA_NODE_REMOTE) && !unitIs0 && !unitIs1) {
        HA_INFO("Failed to check node %d", nodeType);
        return false;
    }
    const char *chosen = nullptr;
    switch (nodeType) {
        case HA_NODE_LOCAL:
            // If the unit is host1, local gives host1 and remote gives host0.
            chosen = unitIs0 ? host0 : host1;
            break;
        case HA_NODE_REMOTE:
            chosen = unitIs0 ? host1 : host0;
            break;
        case HA_NODE_HOST0:
            chosen = host0;
            break;
        case HA_NODE_HOST1:
            chosen = host1;
            break;
        default:
            return false;
    }
    memcpy(host, chosen, sizeof(host));
    return true;
}

// The order of tests matters: a failure outranks everything, and the exact matches come before the
// single-bit tests. Offline with unclean is still plain offline, offline with standby is a
// warning, online with standby is a warning online, and no bits at all is unknown.
int statusOfBits(int bits) {
    if (bits & HA_CRM_ST_ONFAIL) return HA_NODE_STATUS_ERROR;
    if (bits == HA_CRM_ST_OFFLINE || bits == (HA_CRM_ST_OFFLINE | HA_CRM_ST_UNCLEAN))
        return HA_NODE_STATUS_OFFLINE;
    if (bits & HA_CRM_ST_OFFLINE) return HA_NODE_STATUS_WARNING_OFFLINE;
    if (bits == HA_CRM_ST_ONLINE) return HA_NODE_STATUS_ONLINE;
    if (bits & HA_CRM_ST_ONLINE) return HA_NODE_STATUS_WARNING_ONLINE;
    return HA_NODE_STATUS_UNKNOWN;
}

}  // namespace

int HANodeStatusGet(int nodeType) {
    if (nodeType == 0) return HA_NODE_STATUS_UNKNOWN;
    // Without a running cluster the unit appears as one standalone node, under the local or the
    // HOST0 type, and the other side as none.
    if (!HAIsRunning() || !HAIsClusterRunning())
        return nodeType == HA_NODE_LOCAL || nodeType == HA_NODE_HOST0 ? HA_NODE_STATUS_STANDALONE
                                                                      : HA_NODE_STATUS_NONE;
    char host[HA_HOSTNAME_SIZE];
    if (!hostOfType(nodeType, host)) return HA_NODE_STATUS_UNKNOWN;
    // An empty name means no host is configured on that side, so there is nothing to look up.
    if (!host[0]) return HA_NODE_STATUS_NONE;
    int bits = HANodeCrmStatusGet(host);
    HA_INFO("node:%d. crmst:0x%x", nodeType, bits);
    return statusOfBits(bits);
}
