#include "hash_internal.h"

// The slot keeps its value pointer as a tombstone, so probing goes on past it.
const char *WLIBCSzHashRemoveKey(PWLIBSZHASH map, const char *key) {
    if (!map || !key) return nullptr;
    int slot = kestcore::hashLookup(map, key);
    if (slot < 0) return nullptr;
    map->pPairs[slot].szKey = nullptr;
    map->nPair--;
    return map->pPairs[slot].szVal;
}
