/*
 * Sorts the list's pointer slots in place, by bytes or by WLIBCUnicodeUtf8StrCaseCmp, then records
 * the mode.
 */
#include <stdlib.h>
#include <string.h>

#include "kestcore/str.h"
#include "list_internal.h"

// qsort hands over the addresses of two slots, so each argument is dereferenced once to reach its
// string.
static int byteOrder(const void *a, const void *b) {
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

static int collatedOrder(const void *a, const void *b) {
    return WLIBCUnicodeUtf8StrCaseCmp(*static_cast<char *const *>(a),
                                      *static_cast<char *const *>(b));
}

// Only an unsorted list is sorted; a sorted one just takes the new mode.
void WLIBCSzListSort(PWLIBSZLIST list, LIST_SORT_OP mode) {
    if (!list) return;
    if (list->fMode == OP_UNSORTED && (mode & (OP_SORTED | OP_UNICODE_SORTED))) {
        kestcore::listDropGaps(list);
        // With both sort bits set, OP_SORTED wins and the order is by bytes.
        qsort(list->pszItem, list->nItem, sizeof(char *),
              (mode & OP_SORTED) ? byteOrder : collatedOrder);
    }
    list->fMode = mode;
}
