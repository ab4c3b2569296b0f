/*
 * Judges whether a path is a directory that only root controls. statusIsOwn does the shared work:
 * it takes the status and lets a cause function name the first rule that is broken.
 */
#include <errno.h>
#include <sys/stat.h>

#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

namespace kestcore {

// Returns a fixed string, or nullptr when all rules hold: mode 0755 passes, 0775 is writable by
// others. The unused int keeps the signature statusIsOwn expects.
const char *notRootDirCause(const struct stat &st, int) {
    if (S_ISLNK(st.st_mode)) return "a link";
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    if (st.st_uid != 0) return "owned by another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by others";
    return nullptr;
}

int statusIsOwn(const char *path, const char *kind, const char *(*cause)(const struct stat &, int),
                int flags) {
    if (!path) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return 0;
    }
    struct stat st;
    // lstat, so that a link is seen as a link and not as its target.
    if (lstat(path, &st) != 0) {
        KC_ERR(errno == ENOENT ? WLIBC_ERR_NOT_EXIST : WLIBC_ERR_STAT);
        return 0;
    }
    if (const char *why = cause(st, flags)) {
        KC_LOG(LOG_ERR, "%s is not root's own %s: %s", path, kind, why);
        KC_ERR(WLIBC_ERR_OPEN);
        return 0;
    }
    return 1;
}

}  // namespace kestcore

int WLIBCRootDirIsOwn(const char *path) {
    return kestcore::statusIsOwn(path, "directory", kestcore::notRootDirCause, 0);
}
