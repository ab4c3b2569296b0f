/*
 * One free releases header, slots and strings, which share a block.
 */
#include <stdlib.h>

#include "kestcore/hash.h"

void WLIBCSzHashFree(PWLIBSZHASH map) { free(map); }
