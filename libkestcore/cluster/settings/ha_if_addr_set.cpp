/*
 * Stores the settings of one HA interface and restarts the IP resource.
 */
#include <errno.h>
#include <string.h>

#include "cluster_internal.h"
#include "if_conf_type.h"

static const char kSource[] = "conf";

namespace {

// A failed write is only logged, so the remaining settings are still attempted.
void setOne(const HAIfName &name, int kind, const char *value) {
    int confType = kestcluster::ifConfType(name, kind);
    if (HAConfSet(confType, name.index, value) != 0)
        HA_ERR("Failed to set config:%d. idx:%d.", confType, name.index);
}

int addrSet(const char *ifName, const char *ip, const char *netmask, int enable) {
    if (!ifName || !ip || !netmask) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    if (!HAIsRunning()) {
        HA_ERR("ha not runnign");
        return -1;
    }
    HAIfName name;
    if (HAIfNameParse(ifName, &name) != 0) {
        HA_ERR("Failed to parse interface %s", ifName);
        return -1;
    }
    // Disabling leaves the stored name, address and netmask as they were, though the pointers must
    // be valid even then. Only 1 enables; an enable of 2 writes "false".
    if (enable == 1) {
        setOne(name, HA_IF_CONF_NAME, ifName);
        setOne(name, HA_IF_CONF_IP, ip);
        setOne(name, HA_IF_CONF_NETMASK, netmask);
    }
    setOne(name, HA_IF_CONF_ENABLED, enable == 1 ? "true" : "false");
    // The restart comes after all the writes, so that the new settings are in place by then. If it
    // fails, -1 is returned but the settings stay stored.
    if (HACrmRestartIP() != 0) {
        HA_ERR("Failed to restart ip.");
        return -1;
    }
    return 0;
}

}  // namespace

int HAIfAddrSet(const char *ifName, const char *ip, const char *netmask, int enable) {
    kestcluster::PriorityRaise raise;
    return addrSet(ifName, ip, netmask, enable);
}
