/*
 * Applies the root-only rules to regular files, through the same statusIsOwn as directories.
 */
#include <sys/stat.h>

#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

namespace kestcore {

const char *notRootFileCause(const struct stat &st, int flags) {
    if (S_ISLNK(st.st_mode)) return "a link";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_uid != 0) return "owned by another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by others";
    // A second hard link matters only for markers: with a link count of 2 a file passes without
    // WLIBC_ROOT_MARKER and is refused with it.
    if ((flags & WLIBC_ROOT_MARKER) && st.st_nlink != 1) return "a file with more than one name";
    return nullptr;
}

}  // namespace kestcore

int WLIBCRootFileIsOwn(const char *path, int flags) {
    return kestcore::statusIsOwn(path, "file", kestcore::notRootFileCause, flags);
}
