#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "kestcore/proc.h"
#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

namespace {

// A directory at the name keeps the rename from replacing it: it is
// cleared and the rename tried again, a few times at most.
constexpr int kRounds = 3;

}  // namespace

int WLIBCRootFileReplace(const char *path, const char *data, size_t size, mode_t mode) {
    if (!path || !*path || (!data && size > 0)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    std::string full(path);
    size_t slash = full.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : full.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? full : full.substr(slash + 1);
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (const char *cause = kestcore::notRootFileCause(st, WLIBC_ROOT_MARKER))
            KC_LOG(LOG_ERR, "%s is not root's own file (%s): replaced", path, cause);
    }
    std::string tmp = dir + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
    kestcore::Fd fd(mkostemp(&tmp[0], O_CLOEXEC));
    if (fd.get() < 0) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    // Small texts: one write holds them.
    if (fchmod(fd.get(), mode & 0755) != 0 ||
        (size > 0 && WLIBCProcWrite(fd.get(), data, size) != static_cast<ssize_t>(size)) ||
        fsync(fd.get()) != 0 || close(fd.release()) != 0) {
        unlink(tmp.c_str());
        KC_ERR(WLIBC_ERR_WRITE);
        return -1;
    }
    for (int round = 0; round < kRounds; round++) {
        if (rename(tmp.c_str(), path) == 0) return 0;
        if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) break;
        if (WLIBCRootNameClear(path) != 0) break;
    }
    unlink(tmp.c_str());
    KC_LOG(LOG_ERR, "%s cannot be made root's own file: %m", path);
    KC_ERR(WLIBC_ERR_RENAME);
    return -1;
}
