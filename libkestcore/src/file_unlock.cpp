#include <sys/file.h>

#include "kestcore/file_lock.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_unlock";

// Lowers the count of each held entry; the last hold unlocks and closes it.
int WLIBCFileUnlock(unsigned int bits) {
    WLIBLOCKEDFILE *table = WLIBCFileLockTable();
    if (!table) return -1;
    int result = 0;
    for (WLIBLOCKEDFILE *e = table; e->bit; e++) {
        if (!(e->bit & bits) || !e->stream) continue;
        if (e->count > 1) {
            e->count--;
            continue;
        }
        if (flock(fileno(e->stream), LOCK_UN) != 0) {
            KC_ERR(WLIBC_ERR_UNLOCK);
            result = -1;
        }
        if (fclose(e->stream) != 0) result = -1;
        e->stream = nullptr;
        e->count = 0;
    }
    return result;
}
