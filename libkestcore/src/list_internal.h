// Layout arithmetic of WLIBSZLIST shared by the list functions.
#pragma once

#include <stddef.h>

#include "kestcore/list.h"

namespace kestcore {

constexpr int kListMinSize = 512;
constexpr int kListHeader = static_cast<int>(offsetof(WLIBSZLIST, pszItem));
constexpr int kListSlot = static_cast<int>(sizeof(char *));

// Sets up an empty list over a block of size bytes.
inline void listInitEmpty(PWLIBSZLIST list, int size, LIST_SORT_OP mode) {
    char *block = reinterpret_cast<char *>(list);
    list->nSize = size;
    list->nItem = 0;
    list->nFree = size - kListHeader;
    list->fMode = mode;
    list->pchEndOfFree = block + size;
    list->pchEnd = block + size - 1;
    *list->pchEnd = '\0';
}

inline bool listIsGap(const WLIBSZLIST *list, int index) {
    return list->pszItem[index] == list->pchEnd;
}

// Removes the gap slots, closing up the remaining pointers in their order.
void listDropGaps(PWLIBSZLIST list);

// Byte or case-insensitive comparison by the list mode; -2 on failure.
int listCompare(LIST_SORT_OP mode, const char *a, const char *b);

}  // namespace kestcore
