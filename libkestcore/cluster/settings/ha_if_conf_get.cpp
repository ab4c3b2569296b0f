/*
 * Reads one setting of an interface, chosen by kind, into the caller's buffer.
 */
#include <errno.h>
#include <string.h>

#include "cluster_internal.h"
#include "if_conf_type.h"

static const char kSource[] = "conf";

int HAIfConfGet(int kind, const char *ifName, char *buf, int size) {
    // The range test relies on NAME being the lowest kind and ENABLED the highest, so a new kind
    // must lie between them or move the bound.
    if (kind < HA_IF_CONF_NAME || kind > HA_IF_CONF_ENABLED || !buf || size <= 0) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    HAIfName name;
    if (HAIfNameParse(ifName, &name) != 0) return -1;
    return HAConfGet(kestcluster::ifConfType(name, kind), name.index, buf, size);
}
