// WLIBSZLIST: a growable list of string copies held in one heap block.
// Any insertion may move the block, so inserting functions take the address
// of the caller's list pointer.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OP_UNSORTED = 0,
    OP_SORTED = 1,          // strcmp order
    OP_UNICODE_SORTED = 16  // case-insensitive Unicode collation order
} LIST_SORT_OP;

typedef struct _tag_WLIBSZLIST_ {
    int nSize;           // bytes of the whole block
    int nItem;           // number of items
    int nFree;           // bytes free between the pointer array and the lowest copy
    LIST_SORT_OP fMode;  // ordering rule
    char *pchEndOfFree;  // lowest byte used by string copies
    char *pchEnd;        // last byte of the block, always 0: the shared empty string
    char *pszItem[];     // nItem item pointers
} WLIBSZLIST, *PWLIBSZLIST;

PWLIBSZLIST WLIBCSzListAlloc(int size);
void WLIBCSzListFree(PWLIBSZLIST list);
const char *WLIBCSzListGet(const WLIBSZLIST *list, int index);
int WLIBCSzListInsert(PWLIBSZLIST *pList, int index, const char *str);
int WLIBCSzListPush(PWLIBSZLIST *pList, const char *str);
int WLIBCSzListInsertFirst(PWLIBSZLIST *pList, const char *str);
const char *WLIBCSzListRemove(PWLIBSZLIST list, int index);
const char *WLIBCSzListRemoveFirst(PWLIBSZLIST list);
const char *WLIBCSzListRemoveLast(PWLIBSZLIST list);
void WLIBCSzListRemoveAll(PWLIBSZLIST list);
int WLIBCSzListFind(const WLIBSZLIST *list, const char *str);
int WLIBCSzListCaseFind(const WLIBSZLIST *list, const char *str);
void WLIBCSzListSort(PWLIBSZLIST list, LIST_SORT_OP mode);
int WLIBCSzListDump2Str(const WLIBSZLIST *list, const char *sep, char *buf, int size);
// flags 0x1000: build a new list; otherwise work in *pFirst.
PWLIBSZLIST WLIBCSzListOr(PWLIBSZLIST *pFirst, const WLIBSZLIST *second, int flags);

#define WLIBC_LIST_OR_NEW 0x1000

// Internal steps, exported for the library's own modules.
PWLIBSZLIST WLIBCSzListExpand(PWLIBSZLIST list);
int WLIBCSzListBinarySearch(const WLIBSZLIST *list, const char *key, LIST_SORT_OP mode);

#ifdef __cplusplus
}
#endif
