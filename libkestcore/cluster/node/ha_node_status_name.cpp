/*
 * Gives the printable name of a node status and falls back to "unknown" for values out of range.
 */
#include "cluster_internal.h"

const char *HANodeStatusName(int status) {
    // The status is the index, so the order must follow the HA_NODE_STATUS values.
    static const char *const kNames[] = {"unknown",        "standalone",      "none",    "online",
                                         "warning_online", "warning_offline", "offline", "error"};
    if (status < HA_NODE_STATUS_UNKNOWN || status > HA_NODE_STATUS_ERROR) return kNames[0];
    return kNames[status];
}
