/*
 * Unlocks and closes a lock descriptor, closing it even when the unlock fails, so the handle must
 * not be used again.
 */
#include <sys/file.h>
#include <unistd.h>

#include "kestcore/error.h"
#include "kestcore/platform_file.h"

int WLIBCFileUnlockByFile(int handle) {
    if (handle < 0 || flock(handle, LOCK_UN) != 0) {
        WLIBCErrSetEx(WLIBC_ERR_UNLOCK, "wlibc_file_unlock_by_file", __LINE__);
        if (handle >= 0) close(handle);
        return 0;
    }
    return close(handle) == 0 ? 1 : 0;
}
