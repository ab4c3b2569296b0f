/*
 * Tells whether the cluster configuration lists a node, by querying for a node element whose id is
 * the host name.
 */
#include "crm_internal.h"

static const char kSource[] = "libcrm";

bool HACrmIsNodeExist(int nodeType) {
    HA_DEBUG("%s: %d", "HACrmIsNodeExist", nodeType);
    char host[HA_HOSTNAME_SIZE];
    if (!HANodeHostnameGet(nodeType, host, sizeof(host))) return false;
    char xpath[HA_CRM_TEXT_SIZE];
    // The name is checked first because it is placed between quotes in the XPath.
    if (!kestcluster::xmlNameSafe(host) ||
        HASnprintf(xpath, sizeof(xpath), "//node[@id=\"%s\"]", host) < 0) {
        HA_ERR("Failed to prepare XPath for query");
        return false;
    }
    HA_INFO("Query node existence with XPath: %s", xpath);
    return kestcluster::crmRunWait({HA_CRM_CIBADMIN, "--query", "--local", "--xpath", xpath}) == 0;
}
