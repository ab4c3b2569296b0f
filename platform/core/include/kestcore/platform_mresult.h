// Multi-result record: one core-library error code per item of a call that
// works on a list (such as deleting several shares).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _tag_WLIBCMRESULTITEM_ {
    int err;  // core error of the item, 0 when it succeeded
} WLIBCMRESULTITEM;

typedef struct _tag_WLIBCMRESULT_ {
    int nItem;  // items filled by the last call
    int nAlloc;
    WLIBCMRESULTITEM *pItems;
} WLIBCMRESULT, *PWLIBCMRESULT;

// A record of count items (at least 1), all 0; null with the error record set.
PWLIBCMRESULT WLIBCMResultAlloc(int count);
void WLIBCMResultFree(PWLIBCMRESULT result);

#ifdef __cplusplus
}
#endif
