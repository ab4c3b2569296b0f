/*
 * Allocates an empty, unsorted list whose header, pointers and texts share one malloc'd block,
 * raising requests below the minimum size to it.
 */
#include <stdlib.h>

#include "kestcore_internal.h"
#include "list_internal.h"

static const char kSource[] = "list_alloc";

PWLIBSZLIST WLIBCSzListAlloc(int size) {
    if (size < kestcore::kListMinSize) size = kestcore::kListMinSize;
    PWLIBSZLIST list = static_cast<PWLIBSZLIST>(malloc(size));
    if (!list) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    kestcore::listInitEmpty(list, size, OP_UNSORTED);
    return list;
}
