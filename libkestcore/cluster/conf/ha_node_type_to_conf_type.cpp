/*
 * Translates a node type into the configuration type that holds its host name; a value outside the
 * four cases gives HA_CONF_TYPE_INVALID.
 */
#include "conf_internal.h"

int HANodeTypeToConfType(int nodeType) {
    switch (nodeType) {
        case HA_NODE_LOCAL:
            return HA_CONF_LOCAL_HOSTNAME;
        case HA_NODE_REMOTE:
            return HA_CONF_REMOTE_HOSTNAME;
        case HA_NODE_HOST0:
            return HA_CONF_HOST0;
        case HA_NODE_HOST1:
            return HA_CONF_HOST1;
        default:
            return HA_CONF_TYPE_INVALID;
    }
}
