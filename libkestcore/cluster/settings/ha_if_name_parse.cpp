/*
 * Splits an interface name into type and index, writing *out only when both were found.
 */
#include <stdio.h>

#include "cluster_internal.h"

static const char kSource[] = "util";

int HAIfNameParse(const char *ifName, HAIfName *out) {
    if (!ifName || !out) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    int type = HAIfTypeGet(ifName);
    if (type == HA_IF_TYPE_NONE) {
        KC_ERR(WLIBC_ERR_INTERFACE_TYPE);
        return -1;
    }
    int index = 0;
    // Skips up to 8 characters, the length of "ovs_bond", then reads at most two: "ovs_eth10"
    // gives 10.
    if (sscanf(ifName, "%*8[a-z_]%2d", &index) != 1) {
        HA_ERR("Failed to get index from %s", ifName);
        return -1;
    }
    out->type = type;
    out->index = index;
    return 0;
}
