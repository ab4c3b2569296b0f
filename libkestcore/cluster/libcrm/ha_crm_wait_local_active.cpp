/*
 * Waits in two stages for the local node to become active. The first stage polls for the end
 * resource on whichever node runs it, and finding it on the local host settles the matter.
 * Otherwise the second stage waits for four resources to run locally. A failed local operation
 * ends either wait with false.
 */
#include "crm_internal.h"

static const char kSource[] = "libcrm";

namespace {

constexpr unsigned kPause = 30;
constexpr int kEndChecks = 161;
constexpr int kAllChecks = 11;

bool allRunOn(const char *host) {
    for (const char *resource : {kestcluster::kConfSync, kestcluster::kInfoSet,
                                 kestcluster::kCheckpointLast, kestcluster::kDrbd})
        if (!HACrmIsResourceRunningOn(host, resource)) return false;
    return true;
}

}  // namespace

bool HACrmWaitLocalActive(void) {
    char host[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_LOCAL_HOSTNAME, 0, host, sizeof(host)) != 0) {
        HA_ERR("Failed to get local hostname");
        return false;
    }
    int checks = 0;
    while (!HACrmIsResourceRunning(kestcluster::kDummyEnd)) {
        // After 161 pauses of 30 seconds, about 80 minutes, the wait only breaks off, because the
        // local resources checked below can still give success.
        if (checks++ == kEndChecks) {
            HA_ERR("Timed out on checking %s", kestcluster::kDummyEnd);
            break;
        }
        if (HACrmHasFailedOps(HA_NODE_LOCAL)) {
            HA_ERR("Local has failed operation");
            return false;
        }
        kestcluster::sleepSeconds(kPause);
    }
    if (HACrmIsResourceRunningOn(host, kestcluster::kDummyEnd)) return true;
    checks = 0;
    while (!allRunOn(host)) {
        // This stage allows 11 pauses, 330 seconds, before it asks for the node to be brought
        // online again and reports failure.
        if (checks++ == kAllChecks) {
            HA_ERR("Timed out on checking all end, try to online again");
            HACrmNodeOnline(HA_NODE_LOCAL);
            return false;
        }
        if (HACrmHasFailedOps(HA_NODE_LOCAL)) {
            HA_ERR("Local has failed operation");
            return false;
        }
        kestcluster::sleepSeconds(kPause);
    }
    return true;
}
