/*
 * Allocates a string map as one zeroed block: the header, nHash slots, then the string pool.
 * Zeroing leaves each slot with a null key, which marks it empty.
 */
#include <stdlib.h>

#include "hash_internal.h"
#include "kestcore_internal.h"

static const char kSource[] = "hash_allocator";

PWLIBSZHASH WLIBCSzHashAllocator(int nHash, int poolSize) {
    if (nHash < 1 || poolSize < 0) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    size_t bytes = sizeof(WLIBSZHASH) + static_cast<size_t>(nHash) * sizeof(WLIBSZPAIR) +
                   static_cast<size_t>(poolSize);
    PWLIBSZHASH map = static_cast<PWLIBSZHASH>(calloc(1, bytes));
    if (!map) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    map->nSize = poolSize;
    map->nFree = poolSize;
    map->nHash = nHash;
    map->nPair = 0;
    // The pool begins right behind the last slot and reaches the end of the block, nFree bytes on.
    map->pNextFree = reinterpret_cast<char *>(&map->pPairs[nHash]);
    return map;
}
