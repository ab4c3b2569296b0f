/*
 * Tells whether a resource has a "target-role" meta attribute, whatever its value; for DRBD the id
 * searched is "DRBD-meta_attributes-target-role".
 */
#include "crm_internal.h"

bool HACrmHasTargetRole(const char *resource) {
    if (!kestcluster::xmlNameSafe(resource)) return false;
    char xpath[HA_CRM_TEXT_SIZE];
    if (HASnprintf(xpath, sizeof(xpath),
                   "//nvpair[@id=\"%s-meta_attributes-target-role\" and @name=\"target-role\"]",
                   resource) < 0)
        return false;
    return kestcluster::crmRunWait({HA_CRM_CIBADMIN, "-Ql", "--xpath", xpath}) == 0;
}
