/*
 * Puts a copy of a string into a list, with pointers filling the block from the front and texts
 * from the back. Growing frees the old block before the text is copied, so the string must not
 * point into the list itself.
 */
#include <string.h>

#include "kestcore_internal.h"
#include "list_internal.h"

static const char kSource[] = "list_insert";

int WLIBCSzListInsert(PWLIBSZLIST *pList, int index, const char *str) {
    if (!pList || !*pList || !str || index < 0) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    PWLIBSZLIST list = *pList;
    if (list->fMode == OP_SORTED || list->fMode == OP_UNICODE_SORTED) {
        index = WLIBCSzListBinarySearch(list, str, list->fMode);
        // A sorted list ignores the caller's index: a search result of -4 means position 3.
        if (index < 0) index = -index - 1;
    }
    size_t len = strlen(str);
    long long cost = static_cast<long long>(len) + 1 + kestcore::kListSlot;
    // Slots skipped by an index past the end are paid for too: index 5 in a list of 2 items adds
    // three.
    if (index > list->nItem)
        cost += static_cast<long long>(index - list->nItem) * kestcore::kListSlot;
    while (list->nFree < cost) {
        PWLIBSZLIST grown = WLIBCSzListExpand(list);
        if (!grown) {
            KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        list = grown;
        *pList = list;
    }
    list->pchEndOfFree -= len + 1;
    memcpy(list->pchEndOfFree, str, len + 1);
    if (index < list->nItem) {
        memmove(&list->pszItem[index + 1], &list->pszItem[index],
                static_cast<size_t>(list->nItem - index) * kestcore::kListSlot);
        list->nItem++;
    } else {
        // Skipped slots point at the block's last byte, which marks them as gaps.
        for (int i = list->nItem; i < index; i++) list->pszItem[i] = list->pchEnd;
        list->nItem = index + 1;
    }
    list->pszItem[index] = list->pchEndOfFree;
    list->nFree -= static_cast<int>(cost);
    return index;
}
