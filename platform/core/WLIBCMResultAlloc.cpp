/*
 * Allocates a zeroed result and its zeroed item array, to be released with WLIBCMResultFree, or
 * returns null with an error set.
 */
#include <cstdlib>

#include "kestcore/error.h"
#include "kestcore/platform_mresult.h"

PWLIBCMRESULT WLIBCMResultAlloc(int count) {
    // calloc may return null for 0 items, which would look like a lack of memory.
    if (count < 1) count = 1;
    PWLIBCMRESULT result = static_cast<PWLIBCMRESULT>(calloc(1, sizeof(WLIBCMRESULT)));
    if (result != nullptr)
        result->pItems = static_cast<WLIBCMRESULTITEM *>(calloc(count, sizeof(WLIBCMRESULTITEM)));
    if (result == nullptr || result->pItems == nullptr) {
        free(result);
        WLIBCErrSetEx(WLIBC_ERR_OUT_OF_MEMORY, "wlibc_mresult_alloc", __LINE__);
        return nullptr;
    }
    result->nAlloc = count;
    return result;
}
