/*
 * Opens a file for reading only if it is root's own; the caller must close the descriptor it gets.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

int WLIBCRootFileOpenRead(const char *path) {
    if (!path) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    // Never through a link, and a fifo planted there never blocks the open.
    kestcore::Fd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ELOOP) KC_LOG(LOG_ERR, "%s is not root's own file: a link", path);
        KC_ERR(errno == ENOENT ? WLIBC_ERR_NOT_EXIST : WLIBC_ERR_OPEN);
        return -1;
    }
    struct stat st;
    // Checks the open descriptor, not the path, so the file judged is the one that will be read
    // even if the name is replaced meanwhile.
    if (fstat(fd.get(), &st) != 0) {
        KC_ERR(WLIBC_ERR_STAT);
        return -1;
    }
    if (const char *cause = kestcore::notRootFileCause(st, 0)) {
        KC_LOG(LOG_ERR, "%s is not root's own file: %s", path, cause);
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    // Drops O_NONBLOCK, which was wanted only for the open.
    fcntl(fd.get(), F_SETFL, 0);
    return fd.release();
}
