/*
 * Turns a conf type into its real type, then into a key name; the mapping comes first because the
 * name is built from the real type.
 */
#include "conf_internal.h"

static const char kSource[] = "conf";

namespace kestcluster {

bool confResolveKey(int confType, int index, int *realType, char *key) {
    if (!HAConfTypeMap(confType, realType)) {
        HA_ERR("Failed to map conf type %d to real conf type", confType);
        return false;
    }
    if (!HAConfKeyNameGet(*realType, index, key)) {
        HA_ERR("Failed to get the key of conf type %d, idx %d", confType, index);
        return false;
    }
    return true;
}

}  // namespace kestcluster
