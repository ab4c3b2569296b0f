#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "cluster_internal.h"
#include "kestcore/root_own.h"
#include "lock_files.h"

static const char kSource[] = "ha_resource_lock";

namespace {

// The lock directory sits in world-writable "/tmp": only a directory of
// root's own can hold root's lock files, and whatever another user made at
// the name gives way to one.
bool lockDirReady() {
    if (WLIBCRootDirIsOwn(HA_TMP_DIR) || WLIBCRootDirEnsure(HA_TMP_DIR, 0755) == 0) return true;
    HA_ERR("mkdir failed %s", strerror(errno));
    return false;
}

// Opened read-write and created, never through a link; nothing is truncated,
// since the file's content means nothing.
FILE *openLockFile(const char *path) {
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "r+");
    if (!f) close(fd);
    return f;
}

}  // namespace

// Takes the lock of the type within timeoutSec + 1 attempts, one second apart.
int HAResourceLock(FILE **pStream, int lockType, int timeoutSec) {
    if (!pStream) {
        HA_ERR("Error parameter");
        return -1;
    }
    int index = HAResourceLockIndex(lockType);
    if (index < 0) {
        HA_ERR("Error file lock type : %d", lockType);
        if (*pStream) fclose(*pStream);
        *pStream = nullptr;
        return -1;
    }
    const char *path = kestcluster::kResourceLockFiles[index];
    FILE *f = lockDirReady() ? openLockFile(path) : nullptr;
    if (!f) {
        HA_ERR("failed to fopen %s, errno=%m", path);
        *pStream = nullptr;
        return -1;
    }
    *pStream = f;
    for (int attempt = 0;; attempt++) {
        if (flock(fileno(f), LOCK_EX | LOCK_NB) == 0) return 0;
        if (attempt >= timeoutSec) break;
        sleep(1);
    }
    fclose(f);
    *pStream = nullptr;
    return -1;
}
