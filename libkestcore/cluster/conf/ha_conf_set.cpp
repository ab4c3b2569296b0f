/*
 * Stores one setting in the configuration file and, for cacheable types, in the read cache too, so
 * that the cache does not keep the old value.
 */
#include "conf_internal.h"
#include "kestcore/file.h"

static const char kSource[] = "conf";

int HAConfSet(int confType, int index, const char *value) {
    int realType;
    char key[HA_CONF_KEY_SIZE];
    if (!kestcluster::confResolveKey(confType, index, &realType, key)) return -1;
    const char *base = HAConfKeyTable[realType].szKey;
    // A line break would add keys to the file: nothing is written.
    if (!value || kestcluster::hasLineBreak(value)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        HA_ERR("Failed to set key: %s", base);
        return -1;
    }
    // The configuration file goes first: if this step fails, the cache is not touched.
    if (kestcluster::confFileEnsure() != 0 ||
        WLIBCFileSetKeyValue(HA_CONF_FILE, key, value, kestcluster::kQuotedLineFormat) != 1) {
        HA_ERR("Failed to set key: %s", base);
        return -1;
    }
    // A -1 from this step comes after the configuration file has already taken the new value.
    if (kestcluster::isCacheableConfType(realType) &&
        kestcluster::tmpFileSetKey(HA_CONF_CACHE_FILE, key, value,
                                   kestcluster::kQuotedLineFormat) != 1) {
        HA_ERR("Failed to set key: %s", base);
        return -1;
    }
    return 0;
}
