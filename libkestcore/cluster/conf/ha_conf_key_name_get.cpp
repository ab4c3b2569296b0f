/*
 * Builds the key a real type has in the configuration file: its base name from HAConfKeyTable,
 * followed by the index for indexed types.
 */
#include <errno.h>
#include <string.h>

#include "conf_internal.h"

static const char kSource[] = "conf";

bool HAConfKeyNameGet(int realType, int index, char *buf) {
    bool indexed = kestcluster::isIndexedConfType(realType);
    if (!buf || !kestcluster::isRealConfType(realType) ||
        (indexed && (index < 0 || index >= HA_CONF_INDEXES))) {
        HA_ERR("%s", strerror(EINVAL));
        return false;
    }
    const char *base = HAConfKeyTable[realType].szKey;
    // A base of "x" with index 2 gives "x2"; for the other types the index is ignored, even a
    // negative one.
    if (indexed)
        snprintf(buf, HA_CONF_KEY_SIZE, "%s%d", base, index);
    else
        snprintf(buf, HA_CONF_KEY_SIZE, "%s", base);
    return true;
}
