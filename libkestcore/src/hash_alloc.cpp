/*
 * Creates a map with 31 slots and a string pool of at least 512 bytes; a request for 100 gets 512.
 */
#include "hash_internal.h"

PWLIBSZHASH WLIBCSzHashAlloc(int poolSize) {
    if (poolSize < kestcore::kHashMinPool) poolSize = kestcore::kHashMinPool;
    return WLIBCSzHashAllocator(kestcore::kHashInitialSlots, poolSize);
}
