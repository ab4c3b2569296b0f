#include <limits.h>
#include <string.h>

#include "hash_internal.h"

namespace {

// Copies len bytes (terminator included) into the pool.
char *poolCopy(PWLIBSZHASH map, const char *s, size_t len) {
    char *copy = map->pNextFree;
    memcpy(copy, s, len);
    map->pNextFree += len;
    map->nFree -= static_cast<int>(len);
    return copy;
}

// Makes room for need more pool bytes: grows the slot table when fewer than a
// quarter of the slots are free and the pool when it is full, rebuilding the
// block without tombstones and dead bytes. False leaves the map as it was.
bool makeRoom(PWLIBSZHASH *pMap, long long need) {
    PWLIBSZHASH map = *pMap;
    long long nHash = map->nHash;
    long long nSize = map->nSize;
    if (static_cast<float>(map->nHash - map->nPair) / static_cast<float>(map->nHash) < 0.25f)
        nHash = static_cast<long long>(map->nHash) * 4 - 5;
    if (map->nFree <= need) {
        long long average = map->nPair ? map->nSize / map->nPair : need;
        nSize = map->nSize + average * (map->nHash - map->nPair) + need;
    }
    if (nHash == map->nHash && nSize == map->nSize) return true;
    if (nHash > INT_MAX / static_cast<long long>(sizeof(WLIBSZPAIR)) || nSize > INT_MAX)
        return false;
    PWLIBSZHASH grown = WLIBCSzHashAllocator(static_cast<int>(nHash), static_cast<int>(nSize));
    if (!grown) return false;
    for (int i = 0; i < map->nHash; i++) {
        const WLIBSZPAIR &old = map->pPairs[i];
        if (!old.szKey) continue;
        int slot = kestcore::hashSlotForSet(grown, old.szKey);
        grown->pPairs[slot].szKey = poolCopy(grown, old.szKey, strlen(old.szKey) + 1);
        grown->pPairs[slot].szVal = poolCopy(grown, old.szVal, strlen(old.szVal) + 1);
        grown->nPair++;
    }
    WLIBCSzHashFree(map);
    *pMap = grown;
    return true;
}

}  // namespace

int WLIBCSzHashSetValue(PWLIBSZHASH *pMap, const char *key, const char *value) {
    if (!pMap || !*pMap || !key || !value) return -1;
    int slot = kestcore::hashSlotForSet(*pMap, key);
    if (slot < 0) return -1;
    size_t valueLen = strlen(value) + 1;
    WLIBSZPAIR *pair = &(*pMap)->pPairs[slot];
    if (pair->szKey) {
        if (valueLen <= strlen(pair->szVal) + 1) {
            memcpy(pair->szVal, value, valueLen);
            return slot;
        }
        if (!makeRoom(pMap, static_cast<long long>(valueLen))) return -1;
        slot = kestcore::hashSlotForSet(*pMap, key);
        (*pMap)->pPairs[slot].szVal = poolCopy(*pMap, value, valueLen);
        return slot;
    }
    size_t keyLen = strlen(key) + 1;
    if (!makeRoom(pMap, static_cast<long long>(keyLen + valueLen))) return -1;
    slot = kestcore::hashSlotForSet(*pMap, key);
    if (slot < 0) return -1;
    pair = &(*pMap)->pPairs[slot];
    pair->szKey = poolCopy(*pMap, key, keyLen);
    pair->szVal = poolCopy(*pMap, value, valueLen);
    (*pMap)->nPair++;
    return slot;
}
