/*
 * Looks a share up and frees it again: 1 if found, 0 if the error is 0x1400, otherwise -1.
 */
#include "kest_share.h"
#include "kestcore/error.h"
#include "kestcore/platform_share.h"

int WLIBShareIsExist(const char *name) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name, &share) == 0) {
        KESTShareFree(share);
        return 1;
    }
    return WLIBCErrGet() == 0x1400 ? 0 : -1;
}
