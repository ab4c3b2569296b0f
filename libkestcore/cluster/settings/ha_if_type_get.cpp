/*
 * Finds the interface type by prefix alone, so "eth0" gives HA_IF_TYPE_ETH, while null or an
 * unknown prefix gives HA_IF_TYPE_NONE.
 */
#include <string.h>

#include "cluster_internal.h"

static const char kSource[] = "util";

int HAIfTypeGet(const char *ifName) {
    if (!ifName) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return HA_IF_TYPE_NONE;
    }
    static const struct {
        const char *prefix;
        int type;
    } kPrefixes[] = {{"eth", HA_IF_TYPE_ETH},
                     {"bond", HA_IF_TYPE_BOND},
                     {"ovs_eth", HA_IF_TYPE_OVS_ETH},
                     {"ovs_bond", HA_IF_TYPE_OVS_BOND}};
    // The table's order does not matter, as no prefix begins with another.
    for (const auto &p : kPrefixes)
        if (strncmp(ifName, p.prefix, strlen(p.prefix)) == 0) return p.type;
    return HA_IF_TYPE_NONE;
}
