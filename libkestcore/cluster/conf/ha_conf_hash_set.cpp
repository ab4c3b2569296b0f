/*
 * Puts one checked setting into a caller's hash, under the key name built from its type and index.
 * The configuration file is not touched here; HAConfHashCommit writes the collected batch.
 */
#include <errno.h>
#include <string.h>

#include "conf_internal.h"

static const char kSource[] = "conf";

int HAConfHashSet(PWLIBSZHASH *pHash, int realType, const char *value, int index) {
    if (!pHash || !*pHash || !value || !kestcluster::isRealConfType(realType)) {
        HA_ERR("%s", strerror(EINVAL));
        return -1;
    }
    // Checked ahead of the key name so that a negative index is logged with its number; one that
    // is too large is refused by HAConfKeyNameGet.
    if (kestcluster::isIndexedConfType(realType) && index < 0) {
        HA_ERR("Invalid index: %d", index);
        return -1;
    }
    char key[HA_CONF_KEY_SIZE];
    if (!HAConfKeyNameGet(realType, index, key)) return -1;
    if (kestcluster::hasLineBreak(value)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        HA_ERR("Invalid value of key: %s", key);
        return -1;
    }
    if (WLIBCSzHashSetValue(pHash, key, value) < 0) {
        HA_ERR("Failed to set hash, key: %s, value: %s", key,
               kestcluster::confLoggableValue(realType, value));
        return -1;
    }
    return 0;
}
