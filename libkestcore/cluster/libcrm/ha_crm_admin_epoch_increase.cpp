/*
 * Has cibadmin raise the admin_epoch of the cluster configuration through its "++" form.
 */
#include "crm_internal.h"

int HACrmAdminEpochIncrease(void) {
    return kestcluster::crmExec(HA_CRM_CIBADMIN, "--modify", "--xml-text",
                                "<cib admin_epoch=\"admin_epoch++\"/>");
}
