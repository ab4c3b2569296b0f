/*
 * Tells whether a node has failed operations on record, by querying its state for an nvpair whose
 * id contains "fail-count".
 */
#include "crm_internal.h"

static const char kSource[] = "libcrm";

bool HACrmHasFailedOps(int nodeType) {
    char host[HA_HOSTNAME_SIZE];
    if (!HANodeHostnameGet(nodeType, host, sizeof(host))) return false;
    char xpath[HA_CRM_TEXT_SIZE];
    if (!kestcluster::xmlNameSafe(host) ||
        HASnprintf(xpath, sizeof(xpath),
                   "//node_state[@id=\"%s\"]//nvpair[contains(@id,\"fail-count\")]", host) < 0) {
        HA_ERR("Failed to prepare XPath for query");
        return false;
    }
    HA_INFO("Query failed operations with XPath: %s", xpath);
    // Status 0 means a match; no match and a command that could not run both give false.
    return kestcluster::crmRunWait({HA_CRM_CIBADMIN, "--query", "--local", "--xpath", xpath}) == 0;
}
