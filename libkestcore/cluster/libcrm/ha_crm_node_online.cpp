/*
 * Brings a node back online: clears its state, requests online, then polls the status and repeats
 * the request between polls. The result is 1 on every path; a timeout shows only in the log.
 */
#include "crm_internal.h"

static const char kSource[] = "libcrm";

namespace {

constexpr unsigned kPause = 10;
constexpr int kRetries = 4;

// Statuses for which further polling is given up at once.
bool statusEndsWait(int status) {
    return status == HA_NODE_STATUS_UNKNOWN || status == HA_NODE_STATUS_STANDALONE ||
           status == HA_NODE_STATUS_NONE;
}

void online(const char *host) { kestcluster::crmExec(HA_CRM_CRM, "node", "online", host); }

}  // namespace

int HACrmNodeOnline(int nodeType) {
    char host[HA_HOSTNAME_SIZE];
    if (!kestcluster::crmHostGet(nodeType, host)) return 1;
    int status = HANodeStatusGet(nodeType);
    if (status <= HA_NODE_STATUS_ONLINE) {
        HA_DEBUG("Remote node is online");
        return 1;
    }
    kestcluster::crmExec(HA_CRM_CRM, "-F", "node", "clearstate", host);
    online(host);
    int retries = 0;
    for (;;) {
        status = HANodeStatusGet(nodeType);
        if (status == HA_NODE_STATUS_ONLINE) {
            // Online twice in a row, ten seconds apart, counts as online.
            kestcluster::sleepSeconds(kPause);
            status = HANodeStatusGet(nodeType);
            if (status == HA_NODE_STATUS_ONLINE) return 1;
            HA_NOTICE("node online retry: %d", retries);
            // Here one last request is sent and retries jumps from 3 to 4, so the loop ends below
            // without another pause.
            if (retries == 3) {
                online(host);
                retries = kRetries;
            }
        } else if (statusEndsWait(status)) {
            return 1;
        }
        // A node that stays offline gets four more requests, each after a pause of 10 seconds, and
        // a last status check about 40 seconds in.
        if (retries >= kRetries) break;
        kestcluster::sleepSeconds(kPause);
        online(host);
        ++retries;
    }
    HA_ERR("node online timeout: %d", status);
    return 1;
}
