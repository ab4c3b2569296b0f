/*
 * Asks in a single query whether one of the rule constraints is set against a node. The ids listed
 * here must stay in step with those of HACrmRuleIdGet.
 */
#include "crm_internal.h"

static const char kSource[] = "libcrm";

bool HACrmHasRuleConstraint(int nodeType) {
    char host[HA_HOSTNAME_SIZE];
    if (!HANodeHostnameGet(nodeType, host, sizeof(host))) return false;
    char standbyId[HA_CRM_TEXT_SIZE];
    if (!kestcluster::xmlNameSafe(host) ||
        HASnprintf(standbyId, sizeof(standbyId), "RULE_SB_%s", host) < 0) {
        HA_ERR("Failed to prepare args");
        return false;
    }
    char xpath[HA_CRM_TEXT_SIZE];
    // The fixed ids do not name a host, so the node is tested as well: a RULE_MEMSIZE set for the
    // other node does not count.
    if (HASnprintf(xpath, sizeof(xpath),
                   "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" or "
                   "@id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or "
                   "@id=\"RULE_VER_MISMATCH\" or @id=\"%s\") and (@node=\"%s\")]",
                   standbyId, host) < 0) {
        HA_ERR("Failed to prepare command");
        return false;
    }
    return kestcluster::crmExec(HA_CRM_CIBADMIN, "--query", "--local", "--xpath", xpath) == 0;
}
