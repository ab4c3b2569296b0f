/*
 * Frees the item array first, then the result that points to it.
 */
#include <cstdlib>

#include "kestcore/platform_mresult.h"

void WLIBCMResultFree(PWLIBCMRESULT result) {
    if (result == nullptr) return;
    free(result->pItems);
    free(result);
}
