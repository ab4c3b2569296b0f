/*
 * Helpers for the cluster resource manager commands: running a program, fetching a host name fit
 * for XPath and XML, and holding the operation lock for a scope.
 */
#include <string.h>

#include <vector>

#include "crm_internal.h"

static const char kSource[] = "libcrm";

int kestcluster::crmRunWait(std::initializer_list<const char *> args) {
    std::vector<char *> argv;
    for (const char *arg : args) argv.push_back(const_cast<char *>(arg));
    // The null pointer ends the argument list, as exec expects.
    argv.push_back(nullptr);
    return WLIBCProcForkExec(argv[0], argv.data(), 1);
}

bool kestcluster::crmHostGet(int nodeType, char (&host)[HA_HOSTNAME_SIZE]) {
    memset(host, 0, sizeof(host));
    return HANodeHostnameGet(nodeType, host, sizeof(host)) && xmlNameSafe(host);
}

kestcluster::CrmLock::CrmLock(const char *failureText) {
    if (HAResourceLock(&stream_, HA_RESOURCE_LOCK_CRM_OPERATION, kCrmLockTimeout) != 0)
        HA_ERR("%s", failureText);
}

kestcluster::CrmLock::~CrmLock() {
    // Unlocks only if the constructor's call left a stream.
    if (stream_) HAResourceUnlock(&stream_);
}
