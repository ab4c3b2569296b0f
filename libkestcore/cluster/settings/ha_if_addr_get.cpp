/*
 * Reads the address, netmask and enabled flag of one HA interface from the configuration. The
 * interface name is parsed once into a type and an index, and ifConfType then picks the entry for
 * each of the three values. It works only while HA is running.
 */
#include <errno.h>
#include <string.h>

#include "cluster_internal.h"
#include "if_conf_type.h"

static const char kSource[] = "conf";

namespace {

int addrGet(const char *ifName, char *ip, int ipSize, char *netmask, int netmaskSize,
            int *enabled) {
    if (!ifName || !ip || !netmask || !enabled || ipSize <= 0 || netmaskSize <= 0) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    if (!HAIsRunning()) return -1;
    HAIfName name;
    if (HAIfNameParse(ifName, &name) != 0) {
        HA_ERR("Failed to parse interface %s", ifName);
        return -1;
    }
    // Clearing the whole buffer removes what the caller had left in it before the read.
    memset(ip, 0, static_cast<size_t>(ipSize));
    if (HAConfGet(kestcluster::ifConfType(name, HA_IF_CONF_IP), name.index, ip, ipSize) != 0) {
        HA_ERR("Failed to get ip from conf. [%s] %d.", ifName, name.index);
        return -1;
    }
    memset(netmask, 0, static_cast<size_t>(netmaskSize));
    // The outputs are filled in turn, so a failure here leaves the address already written;
    // callers should use the results only after a return of 0.
    if (HAConfGet(kestcluster::ifConfType(name, HA_IF_CONF_NETMASK), name.index, netmask,
                  netmaskSize) != 0) {
        HA_ERR("Failed to get netmask from conf. [%s] %d.", ifName, name.index);
        return -1;
    }
    char flag[HA_CONF_VALUE_SIZE] = {};
    // The flag is read into a local buffer, and enabled is written only after all three reads
    // succeeded. Just the exact text "true" gives 1; "TRUE" or "1" gives 0.
    if (HAConfGet(kestcluster::ifConfType(name, HA_IF_CONF_ENABLED), name.index, flag,
                  sizeof(flag)) != 0) {
        HA_ERR("Failed to get if enabled from conf. [%s] %d.", ifName, name.index);
        return -1;
    }
    *enabled = strcmp(flag, "true") == 0 ? 1 : 0;
    return 0;
}

}  // namespace

int HAIfAddrGet(const char *ifName, char *ip, int ipSize, char *netmask, int netmaskSize,
                int *enabled) {
    kestcluster::PriorityRaise raise;
    return addrGet(ifName, ip, ipSize, netmask, netmaskSize, enabled);
}
