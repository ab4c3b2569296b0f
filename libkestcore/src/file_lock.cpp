#include "kestcore/file_lock.h"

#include <sys/file.h>
#include <time.h>

#include "kestcore_internal.h"

static const char kSource[] = "file_lock";

namespace {

enum class Pass { kHeld, kMissed, kRefused };

// One attempt at every wanted entry. The entries touched are collected in
// *touched so that a failed pass can give them back.
Pass lockPass(unsigned int wanted, int operation, unsigned int *touched) {
    *touched = 0;
    bool all = true;
    for (WLIBLOCKEDFILE *e = WLIBCFileLockTable(); e->bit; e++) {
        if (!(e->bit & wanted)) continue;
        if (e->stream) {
            e->count++;
            *touched |= e->bit;
            // A shared non-blocking hold cannot become exclusive here.
            if (e->operation == (LOCK_SH | LOCK_NB) && operation == (LOCK_EX | LOCK_NB))
                return Pass::kRefused;
            continue;
        }
        FILE *f = fopen(e->path, "re");
        if (!f) {
            all = false;
            continue;
        }
        e->stream = f;
        e->count = 1;
        *touched |= e->bit;
        if (flock(fileno(f), operation) != 0) return Pass::kMissed;
        e->operation = operation;
    }
    return all ? Pass::kHeld : Pass::kMissed;
}

void sleep50ms() {
    struct timespec ts = {0, 50 * 1000 * 1000};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace

// Takes every resource named by the request word, nesting within the thread.
// timeoutSec: -1 waits for ever, 0 tries once; passes run 50 ms apart.
int WLIBCFileLock(unsigned int request, int timeoutSec) {
    if (!WLIBCFileLockTable() || WLIBCFileLockCheckDir() != 0) return -1;
    unsigned int wanted = request & ~WLIBC_LOCK_OP_MASK;
    int operation = static_cast<int>(request & WLIBC_LOCK_OP_MASK);
    long long limit = static_cast<long long>(timeoutSec) * 100;
    for (long long elapsed = 0;; elapsed += 5) {
        unsigned int touched = 0;
        Pass pass = lockPass(wanted, operation, &touched);
        if (pass == Pass::kHeld) return 0;
        WLIBCFileUnlock(touched);
        if (pass == Pass::kRefused || timeoutSec == 0 || (timeoutSec > 0 && elapsed + 5 > limit)) {
            KC_ERR(WLIBC_ERR_LOCK_TIMEOUT);
            return -1;
        }
        sleep50ms();
    }
}
