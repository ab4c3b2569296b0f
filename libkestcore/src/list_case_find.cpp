/*
 * Searches without regard to case, by halving when the list is sorted that way and item by item
 * when it is unsorted. A byte-sorted list is refused.
 */
#include "kestcore/str.h"
#include "kestcore_internal.h"
#include "list_internal.h"

static const char kSource[] = "list_case_find";

int WLIBCSzListCaseFind(const WLIBSZLIST *list, const char *str) {
    if (!list || !str || list->fMode == OP_SORTED) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (list->fMode == OP_UNICODE_SORTED) {
        int index = WLIBCSzListBinarySearch(list, str, OP_UNICODE_SORTED);
        // The encoded insertion point is of no use to callers here, so it becomes plain -1.
        return index < 0 ? -1 : index;
    }
    for (int i = 0; i < list->nItem; i++) {
        if (!kestcore::listIsGap(list, i) && WLIBCUnicodeUtf8StrCaseCmp(list->pszItem[i], str) == 0)
            return i;
    }
    return -1;
}
