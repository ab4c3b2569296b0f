/*
 * Switches cluster management of the IP resource on or off by handing HACrmRunUntil a command, the
 * query that checks it and the value wanted from that query.
 */
#include "crm_internal.h"

int HACrmSetIPManaged(bool manage) {
    // The lock object lives until the function returns, so it spans the whole run below.
    kestcluster::CrmLock lock(
        HAStringFormat("Failed to lock file for operating %s", kestcluster::kCrmIP).c_str());
    char *const argv[] = {const_cast<char *>(HA_CRM_CRM_RESOURCE),
                          const_cast<char *>("--resource"),
                          const_cast<char *>(kestcluster::kCrmIP),
                          const_cast<char *>("--set-parameter"),
                          const_cast<char *>("is-managed"),
                          const_cast<char *>("--meta"),
                          const_cast<char *>("--parameter-value"),
                          const_cast<char *>(manage ? "true" : "false"),
                          nullptr};
    HACrmRunUntil(kestcluster::kCrmIP, HACrmIsResourceManaged, manage, argv);
    return 0;
}
