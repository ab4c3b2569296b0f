/*
 * Asks cibadmin for a location constraint by its id, on whichever node; an unsuitable id gives
 * false.
 */
#include "crm_internal.h"

bool HACrmIsConstraintExist(const char *id) {
    if (!kestcluster::xmlNameSafe(id)) return false;
    char xpath[HA_CRM_TEXT_SIZE];
    if (HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id='%s']", id) < 0) return false;
    return kestcluster::crmExec(HA_CRM_CIBADMIN, "-Ql", "--xpath", xpath) == 0;
}
