// WLIBSZHASH: a string-to-string map whose slots and string pool live in one
// heap block. Storing may move the block, so SetValue takes the address of
// the caller's map pointer.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _tag_WLIBSZPAIR_ {
    char *szKey;  // null: empty (value null too) or removed (value kept)
    char *szVal;
} WLIBSZPAIR;

typedef struct _tag_WLIBSZHASH_ {
    int nSize;        // bytes of the string pool
    int nFree;        // pool bytes not yet used
    int nHash;        // number of slots
    int nPair;        // live pairs
    char *pNextFree;  // next free pool byte
    WLIBSZPAIR pPairs[];
} WLIBSZHASH, *PWLIBSZHASH;

PWLIBSZHASH WLIBCSzHashAlloc(int poolSize);
PWLIBSZHASH WLIBCSzHashAllocator(int nHash, int poolSize);
void WLIBCSzHashFree(PWLIBSZHASH map);
const char *WLIBCSzHashGetValue(const WLIBSZHASH *map, const char *key);
int WLIBCSzHashSetValue(PWLIBSZHASH *pMap, const char *key, const char *value);
const char *WLIBCSzHashRemoveKey(PWLIBSZHASH map, const char *key);
struct _tag_WLIBSZLIST_;
int WLIBCSzHashEnumKey(const WLIBSZHASH *map, struct _tag_WLIBSZLIST_ **pList);

#ifdef __cplusplus
}
#endif
