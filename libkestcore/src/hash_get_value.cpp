/*
 * Finds a key's value and returns the map's own pointer, not a copy.
 */
#include "hash_internal.h"

const char *WLIBCSzHashGetValue(const WLIBSZHASH *map, const char *key) {
    if (!map || !key) return nullptr;
    int slot = kestcore::hashLookup(map, key);
    return slot < 0 ? nullptr : map->pPairs[slot].szVal;
}
