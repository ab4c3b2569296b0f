#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "kestcore_internal.h"
#include "list_internal.h"

static const char kSource[] = "list_expand";

// Builds a block of twice the size holding the same items, without the dead
// bytes of removed items, and frees the old one. Null leaves the old list.
PWLIBSZLIST WLIBCSzListExpand(PWLIBSZLIST list) {
    if (list->nSize > INT_MAX / 2) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    int size = list->nSize * 2;
    PWLIBSZLIST grown = static_cast<PWLIBSZLIST>(malloc(size));
    if (!grown) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    kestcore::listInitEmpty(grown, size, list->fMode);
    grown->nItem = list->nItem;
    for (int i = 0; i < list->nItem; i++) {
        grown->nFree -= kestcore::kListSlot;
        if (kestcore::listIsGap(list, i)) {
            grown->pszItem[i] = grown->pchEnd;
            continue;
        }
        size_t len = strlen(list->pszItem[i]) + 1;
        grown->pchEndOfFree -= len;
        memcpy(grown->pchEndOfFree, list->pszItem[i], len);
        grown->pszItem[i] = grown->pchEndOfFree;
        grown->nFree -= static_cast<int>(len);
    }
    free(list);
    return grown;
}
