#include "kestcore/file_lock.h"

// Closes this thread's lock files without unlocking them.
int WLIBCFileLockCloseAll(void) {
    int result = 0;
    for (WLIBLOCKEDFILE *e = WLIBCFileLockTable(); e->bit; e++) {
        e->count = 0;
        if (e->stream && fclose(e->stream) != 0) result = -1;
        e->stream = nullptr;
    }
    return result;
}
