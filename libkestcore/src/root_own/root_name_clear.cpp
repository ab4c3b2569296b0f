#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

namespace {

// Deeper trees than this are someone's trap, not something to walk.
constexpr int kMaxDepth = 64;
// A directory that keeps filling while it is emptied is given up on.
constexpr int kEmptyingRounds = 3;

bool removeBelow(int dirFd, dev_t dev, int depth);

// Removes the entry name of the directory dirFd; a directory with all it
// holds, when it lies on dev (a mount is never entered).
bool removeEntry(int dirFd, const char *name, dev_t dev, int depth) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    if (st.st_dev != dev || depth >= kMaxDepth) return false;
    for (int round = 0; round < kEmptyingRounds; round++) {
        kestcore::Fd sub(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub.get() < 0) return errno == ENOENT;
        struct stat opened;
        // The name may have been swapped since the status was read.
        if (fstat(sub.get(), &opened) != 0 || opened.st_dev != dev) return false;
        if (!removeBelow(sub.get(), dev, depth + 1)) return false;
        if (unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
        if (errno != ENOTEMPTY && errno != EEXIST) return false;
    }
    return false;
}

// Empties the directory dirFd (the descriptor stays the caller's).
bool removeBelow(int dirFd, dev_t dev, int depth) {
    int listFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0) return false;
    DIR *d = fdopendir(listFd);
    if (!d) {
        close(listFd);
        return false;
    }
    kestcore::Dir dir(d);
    bool ok = true;
    while (struct dirent *e = readdir(dir.get())) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        ok = removeEntry(dirFd, e->d_name, dev, depth) && ok;
    }
    return ok;
}

}  // namespace

int WLIBCRootNameClear(const char *path) {
    if (!path || !*path) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string full(path);
    size_t slash = full.find_last_of('/');
    std::string parent = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : full.substr(0, slash);
    std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::Fd parentFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat parentSt;
    if (parentFd.get() < 0 || fstat(parentFd.get(), &parentSt) != 0) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    // Only what lies on the parent's own file system: a mount point stays.
    if (!removeEntry(parentFd.get(), name.c_str(), parentSt.st_dev, 0)) {
        KC_LOG(LOG_ERR, "failed to remove %s: %m", path);
        KC_ERR(WLIBC_ERR_SYSCALL);
        return -1;
    }
    return 0;
}
