/*
 * Halves the range low..high until an equal item is found or the range is empty; the list must
 * already be ordered by mode.
 */
#include "list_internal.h"

// Index of an item equal to key, or -(insertion point) - 1.
int WLIBCSzListBinarySearch(const WLIBSZLIST *list, const char *key, LIST_SORT_OP mode) {
    int low = 0;
    int high = list->nItem - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int cmp = kestcore::listCompare(mode, key, list->pszItem[middle]);
        if (cmp == -2) break;
        if (cmp < 0) {
            high = middle - 1;
        } else if (cmp > 0) {
            low = middle + 1;
        } else {
            return middle;
        }
    }
    // The extra -1 keeps insertion point 0 apart from index 0: 0 becomes -1 and 3 becomes -4.
    return -low - 1;
}
