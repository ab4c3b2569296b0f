/*
 * Forms the union of two lists, either as a new list or inside the first one. The sort modes of
 * the two decide the method: two sorted lists are merged, and other pairs are appended with a
 * search for items already present. Pushing may move the growing list to a new block, so it is
 * passed by the address of its pointer throughout. A null result means failure.
 */
#include <stdlib.h>

#include "kestcore/str.h"
#include "kestcore_internal.h"
#include "list_internal.h"

static const char kSource[] = "list_or";

namespace {

bool isSorted(const WLIBSZLIST *list) { return list->fMode != OP_UNSORTED; }

// Find or CaseFind, as the mode of the searched list asks.
int findByMode(const WLIBSZLIST *list, LIST_SORT_OP mode, const char *item) {
    return mode == OP_UNICODE_SORTED ? WLIBCSzListCaseFind(list, item)
                                     : WLIBCSzListFind(list, item);
}

// Appends the non-gap items of from that pass the filter to *pTo.
template <typename Keep>
bool appendItems(PWLIBSZLIST *pTo, const WLIBSZLIST *from, int count, Keep keep) {
    for (int i = 0; i < count; i++) {
        if (kestcore::listIsGap(from, i) || !keep(from->pszItem[i])) continue;
        if (WLIBCSzListPush(pTo, from->pszItem[i]) < 0) return false;
    }
    return true;
}

// Walks two lists sorted by mode; every item of the first and every item of
// the second that the first lacks reaches take(item, fromSecond) in merged
// order. The first list is read through its address: take may move it.
template <typename Take>
bool mergeSorted(PWLIBSZLIST const *pFirst, int firstCount, const WLIBSZLIST *second,
                 LIST_SORT_OP mode, Take take) {
    // Read afresh at each use, since a push made by take can free the block that an earlier
    // pointer named.
    auto first = [&]() { return *pFirst; };
    int i = 0, j = 0;
    while (i < firstCount && j < second->nItem) {
        int cmp = kestcore::listCompare(mode, first()->pszItem[i], second->pszItem[j]);
        if (cmp == -2) return false;
        if (cmp < 0) {
            if (!take(first()->pszItem[i++], false)) return false;
        } else if (cmp > 0) {
            if (!take(second->pszItem[j++], true)) return false;
        } else {
            // On a tie the first list's item is taken and both sides advance: "a", "c" merged with
            // "b", "c" gives a, b, c.
            if (!take(first()->pszItem[i++], false)) return false;
            j++;
        }
    }
    for (; i < firstCount; i++)
        if (!take(first()->pszItem[i], false)) return false;
    for (; j < second->nItem; j++)
        if (!take(second->pszItem[j], true)) return false;
    return true;
}

PWLIBSZLIST orIntoNew(const WLIBSZLIST *first, const WLIBSZLIST *second) {
    // Adds the used bytes of both: blocks of 512 with 400 and 300 free give 112 + 212 = 324, which
    // the allocation raises to 512.
    int size = (first->nSize - first->nFree) + (second->nSize - second->nFree);
    kestcore::Malloced<WLIBSZLIST> guard(WLIBCSzListAlloc(size));
    if (!guard) return nullptr;
    // Pushes update the guard's own pointer, so the guard owns the current block after each move
    // and frees it on failure.
    PWLIBSZLIST *pRes = guard.address();
    auto all = [](const char *) { return true; };
    bool ok;
    if (!isSorted(first) && !isSorted(second)) {
        // The second list is checked against the first, not the result, so an item repeated in the
        // second and absent from the first is repeated in the result.
        ok = appendItems(pRes, first, first->nItem, all) &&
             appendItems(pRes, second, second->nItem,
                         [&](const char *s) { return WLIBCSzListFind(first, s) < 0; });
    } else if (isSorted(first) && isSorted(second)) {
        PWLIBSZLIST firstList = const_cast<PWLIBSZLIST>(first);
        // The merge already yields sorted order, so the result is just marked with the mode
        // afterwards, without a sort.
        ok = mergeSorted(&firstList, first->nItem, second, first->fMode,
                         [&](const char *s, bool) { return WLIBCSzListPush(pRes, s) >= 0; });
        (*pRes)->fMode = first->fMode;
    } else if (isSorted(first)) {
        ok = appendItems(pRes, first, first->nItem, all) &&
             appendItems(pRes, second, second->nItem,
                         [&](const char *s) { return WLIBCSzListFind(*pRes, s) < 0; });
    } else {
        // The sorted list goes in first and is the one searched, so the first list's items follow
        // it in their own order.
        ok = appendItems(pRes, second, second->nItem, all) &&
             appendItems(pRes, first, first->nItem,
                         [&](const char *s) { return findByMode(second, second->fMode, s) < 0; });
    }
    if (!ok) return nullptr;
    return guard.release();
}

bool orInPlace(PWLIBSZLIST *pFirst, const WLIBSZLIST *second, int flags) {
    // Gaps go first, so that the count taken below covers real items and the merge meets none in
    // this list.
    kestcore::listDropGaps(*pFirst);
    // A list joined with itself is already complete, and pushing its own texts could read from a
    // block freed by growth.
    if (second == *pFirst) return true;
    LIST_SORT_OP mode = (*pFirst)->fMode;
    // Taken before anything is pushed, so that later loops stop at the original items.
    int own = (*pFirst)->nItem;
    auto all = [](const char *) { return true; };
    if (!isSorted(*pFirst) && !isSorted(second)) {
        return appendItems(pFirst, second, second->nItem,
                           [&](const char *s) { return WLIBCSzListFind(*pFirst, s) < 0; });
    }
    // The list counts as unsorted while it grows, so new items gather behind the original ones and
    // the merge can go on reading those by index. The sort then restores the order.
    if (isSorted(*pFirst)) {
        (*pFirst)->fMode = OP_UNSORTED;
        bool ok;
        if (isSorted(second)) {
            // The first list's items are already in place and are just passed over; those from the
            // second are pushed.
            ok = mergeSorted(pFirst, own, second, mode, [&](const char *s, bool fromSecond) {
                return !fromSecond || WLIBCSzListPush(pFirst, s) >= 0;
            });
        } else {
            ok = appendItems(pFirst, second, second->nItem,
                             [&](const char *s) { return findByMode(*pFirst, mode, s) < 0; });
        }
        // Runs even after a failed push, so a partly extended list is still put back in order.
        WLIBCSzListSort(*pFirst, mode);
        return ok;
    }
    // First unsorted, second sorted: the second's items follow the first's own.
    if (!appendItems(pFirst, second, second->nItem, all)) return false;
    // With flags 0 an item found in both lists loses its original copy and keeps the one appended
    // from the second; other flags leave both. Counting down keeps a removal from disturbing the
    // indexes still to be visited.
    if (flags == 0) {
        for (int i = own - 1; i >= 0; i--) {
            if (findByMode(second, second->fMode, (*pFirst)->pszItem[i]) >= 0)
                WLIBCSzListRemove(*pFirst, i);
        }
    }
    return true;
}

}  // namespace

PWLIBSZLIST WLIBCSzListOr(PWLIBSZLIST *pFirst, const WLIBSZLIST *second, int flags) {
    // Two sorted lists must share one mode, because the merge walks both by a single comparison.
    if (!pFirst || !*pFirst || !second ||
        (isSorted(*pFirst) && isSorted(second) && (*pFirst)->fMode != second->fMode)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return nullptr;
    }
    if (flags == WLIBC_LIST_OR_NEW) return orIntoNew(*pFirst, second);
    // After a failure the caller still owns *pFirst, which may have moved and may hold part of the
    // second list.
    return orInPlace(pFirst, second, flags) ? *pFirst : nullptr;
}
