#include <errno.h>
#include <string.h>

#include "conf_internal.h"

static const char kSource[] = "conf";

namespace {

// Copies a value into the read cache; a failure only costs a later read.
void cacheValue(const char *key, const char *value) {
    if (kestcluster::tmpFileSetKey(HA_CONF_CACHE_FILE, key, value, "%s=%s\n") != 1)
        HA_ERR("Failed to set key");
}

// From the cache when it may be used and holds the key, else from the
// configuration, refilling the cache. 1 when found.
int lookup(int realType, const char *key, char *value) {
    if (!kestcluster::isCacheableConfType(realType))
        return kestcluster::confFileValueLookup(HA_CONF_FILE, key, value);
    kestcluster::TmpFileOpened cache(HA_CONF_CACHE_FILE);
    if (cache.ok() && kestcluster::confFileValueLookup(cache.path(), key, value) == 1) return 1;
    int found = kestcluster::confFileValueLookup(HA_CONF_FILE, key, value);
    if (found == 1) cacheValue(key, value);
    return found;
}

}  // namespace

int HAConfGet(int confType, int index, char *buf, int size) {
    if (!buf || size <= 0) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    int realType;
    char key[HA_CONF_KEY_SIZE];
    if (!kestcluster::confResolveKey(confType, index, &realType, key)) return -1;
    // Zeroed: a short "ha_sn_custom" arrives padded with zeros.
    char value[HA_CONF_VALUE_SIZE] = {};
    if (lookup(realType, key, value) != 1) return -1;
    // The custom serial is a fixed field of 31 bytes, not terminated when full.
    constexpr int kSnCustomField = 31;
    if (realType == HA_CONF_HA_SN_CUSTOM && size == kSnCustomField)
        memcpy(buf, value, kSnCustomField);
    else
        snprintf(buf, static_cast<size_t>(size), "%s", value);
    return 0;
}
