/*
 * Removes a node's constraints rule by rule; one that fails does not stop the rest, and the result
 * stays 0.
 */
#include "crm_internal.h"

static const char kSource[] = "libcrm";

int HACrmConstraintRemoveAll(int nodeType) {
    HA_NOTICE("crm remove constraint: %d", nodeType);
    for (int rule = HA_CRM_RULE_SYNC_DONE; rule <= HA_CRM_RULE_VER_MISMATCH; ++rule)
        HACrmConstraintSet(0, nodeType, rule);
    return 0;
}
