#include <fcntl.h>
#include <sys/stat.h>

#include "kestcore/file_lock.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_lock_check_dir";

// Creates every lock file that is missing or not a regular file. The lock
// directory itself belongs to the system and is not created.
int WLIBCFileLockCheckDir(void) {
    for (WLIBLOCKEDFILE *e = WLIBCFileLockTable(); e->bit; e++) {
        struct stat st;
        if (stat(e->path, &st) == 0 && S_ISREG(st.st_mode)) continue;
        kestcore::Fd fd(open(e->path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444));
        if (fd.get() < 0) {
            KC_ERR(WLIBC_ERR_OPEN);
            return -1;
        }
        if (fchmod(fd.get(), 0444) != 0) KC_LOG(LOG_ERR, "fchmod failed, %m");
        e->stream = nullptr;
    }
    return 0;
}
