/*
 * Translates a node type into its configuration entry and reads the host name stored there.
 */
#include <errno.h>
#include <string.h>

#include "cluster_internal.h"

static const char kSource[] = "node";

bool HANodeHostnameGet(int nodeType, char *buf, int size) {
    int confType = HANodeTypeToConfType(nodeType);
    if (confType == HA_CONF_TYPE_INVALID || !buf || size <= 0) {
        HA_ERR("%s", strerror(EINVAL));
        return false;
    }
    // An empty name counts as a failure, so callers that get true can rely on a name being there.
    if (HAConfGet(confType, 0, buf, size) != 0 || !buf[0]) {
        HA_DEBUG("Failed to get host");
        return false;
    }
    return true;
}
