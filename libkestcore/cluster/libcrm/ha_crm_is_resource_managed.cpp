/*
 * Searches for the resource's "is-managed" attribute with the value "false" and answers the
 * opposite. A query that cannot run therefore gives true, while a name unfit for XPath gives
 * false.
 */
#include "crm_internal.h"

bool HACrmIsResourceManaged(const char *resource) {
    if (!kestcluster::xmlNameSafe(resource)) return false;
    char xpath[HA_CRM_TEXT_SIZE];
    if (HASnprintf(xpath, sizeof(xpath),
                   "//nvpair[@id=\"%s-meta_attributes-is-managed\" and @name=\"is-managed\" and "
                   "@value=\"false\"]",
                   resource) < 0)
        return false;
    // Managed unless an "is-managed" of "false" is found.
    return kestcluster::crmRunWait({HA_CRM_CIBADMIN, "-Ql", "--xpath", xpath}) != 0;
}
