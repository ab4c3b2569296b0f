/*
 * Puts a node into standby and waits until none of five resources runs on it any more.
 * HACrmStandby sends the command, then polls through anyRunsOn once a second and repeats the
 * command on each round. If the wait runs out, it leaves a marker file named after the host and
 * clears the node's state.
 */
#include <fcntl.h>
#include <unistd.h>

#include "crm_internal.h"

static const char kSource[] = "libcrm";

namespace {

constexpr int kRepetitions = 601;

bool anyRunsOn(const char *host) {
    for (const char *resource : {kestcluster::kDummyStart, kestcluster::kCheckpointLast,
                                 kestcluster::kConfSync, kestcluster::kDrbd, kestcluster::kInfoSet})
        if (HACrmIsResourceRunningOn(host, resource)) return true;
    return false;
}

void markStandbyFailed(const char *host) {
    if (!kestcluster::pathComponentSafe(host)) return;
    std::string path = HAStringFormat("%s-%s", HA_STANDBY_FAILED_FILE, host);
    // The file is left empty, since its name alone carries the host; O_NOFOLLOW refuses a symbolic
    // link at that name.
    kestcore::Fd fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
}

}  // namespace

bool HACrmStandby(int nodeType) {
    char host[HA_HOSTNAME_SIZE];
    if (!kestcluster::crmHostGet(nodeType, host) || !kestcluster::pathComponentSafe(host))
        return false;
    HA_DEBUG("%s %d", "HACrmStandby", nodeType);
    kestcluster::crmExec(HA_CRM_CRM, "node", "standby", host);
    int repetitions = 0;
    while (anyRunsOn(host)) {
        // The count is compared before it grows, so 601 rounds pass, at least ten minutes of
        // sleep, and the 602nd check that still finds a resource gives up.
        if (repetitions++ == kRepetitions) {
            markStandbyFailed(host);
            HA_ERR("crm standby timeout (host: %s)", host);
            kestcluster::crmExec(HA_CRM_CRM, "-F", "node", "clearstate", host);
            return false;
        }
        kestcluster::crmExec(HA_CRM_CRM, "node", "standby", host);
        kestcluster::sleepSeconds(1);
    }
    if (HACrmHasFailedOps(HA_NODE_LOCAL)) {
        HA_ERR("Local has failed CRM operation");
        return false;
    }
    return true;
}
