#include <string.h>

#include "kestcore_internal.h"
#include "list_internal.h"

static const char kSource[] = "list_remove";

// Gives back the pointer slot only; the string stays readable in the block
// until growth or RemoveAll reuses its bytes.
const char *WLIBCSzListRemove(PWLIBSZLIST list, int index) {
    if (!list || list->nItem <= 0 || index < 0 || index >= list->nItem) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return nullptr;
    }
    char *removed = list->pszItem[index];
    memmove(&list->pszItem[index], &list->pszItem[index + 1],
            static_cast<size_t>(list->nItem - index - 1) * kestcore::kListSlot);
    list->nItem--;
    list->nFree += kestcore::kListSlot;
    return removed;
}
