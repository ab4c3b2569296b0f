/*
 * Gives the constraint id of a rule. kIds is indexed by rule number, so its order must follow the
 * HA_CRM_RULE_ values.
 */
#include "crm_internal.h"

bool HACrmRuleIdGet(char *buf, int rule, const char *host) {
    static const char *const kIds[] = {"RULE_SYNC_DONE",   "RULE_SPACE_SYNC",  "RULE_SERV_FAIL",
                                       "RULE_MEMSIZE",     "RULE_PING_SERVER", "RULE_SB_%s",
                                       "RULE_VER_MISMATCH"};
    if (!buf || rule < 0 || rule > HA_CRM_RULE_VER_MISMATCH) return false;
    if (rule != HA_CRM_RULE_SB) return HASnprintf(buf, HA_CRM_TEXT_SIZE, "%s", kIds[rule]) >= 0;
    // Only this rule has an id for each host; the others accept a null host.
    if (!host || !kestcluster::xmlNameSafe(host)) return false;
    return HASnprintf(buf, HA_CRM_TEXT_SIZE, "RULE_SB_%s", host) >= 0;
}
