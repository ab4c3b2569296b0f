/*
 * Holds the comparison that sorted lists are ordered and searched by, and the in-place removal of
 * gap slots.
 */
#include <string.h>

#include "kestcore/str.h"
#include "list_internal.h"

namespace kestcore {

int listCompare(LIST_SORT_OP mode, const char *a, const char *b) {
    if (mode == OP_UNICODE_SORTED) return WLIBCUnicodeUtf8StrCaseCmp(a, b);
    int cmp = strcmp(a, b);
    // strcmp promises just a sign; folding it to -1, 0 or 1 keeps -2 free to mean failure.
    return cmp < 0 ? -1 : (cmp > 0 ? 1 : 0);
}

void listDropGaps(PWLIBSZLIST list) {
    int kept = 0;
    for (int i = 0; i < list->nItem; i++) {
        if (listIsGap(list, i)) {
            list->nFree += kListSlot;
            continue;
        }
        // kept never passes i, so no unread pointer is overwritten.
        list->pszItem[kept++] = list->pszItem[i];
    }
    list->nItem = kept;
}

}  // namespace kestcore
