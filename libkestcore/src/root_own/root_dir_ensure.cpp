#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

namespace {

// Someone may plant the name again while it is cleared: a few rounds, then
// the name is given up on.
constexpr int kRounds = 3;

// The parents of path as plain directories, as "mkdir -p" makes them.
bool makeParents(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string parent = path.substr(0, at);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

}  // namespace

int WLIBCRootDirEnsure(const char *path, mode_t mode) {
    if (!path || !*path) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!makeParents(path)) {
        KC_LOG(LOG_ERR, "failed to make the parents of %s: %m", path);
        KC_ERR(WLIBC_ERR_MKDIR);
        return -1;
    }
    // Each round ends with a look at what stands there now.
    for (int round = 0; round <= kRounds; round++) {
        struct stat st;
        if (lstat(path, &st) == 0) {
            const char *cause = kestcore::notRootDirCause(st);
            if (!cause) return 0;
            if (round == kRounds) break;
            KC_LOG(LOG_ERR, "%s is not root's own directory (%s): removed", path, cause);
            if (WLIBCRootNameClear(path) != 0) break;
        } else if (errno != ENOENT) {
            KC_ERR(WLIBC_ERR_STAT);
            return -1;
        } else if (round == kRounds) {
            break;
        }
        if (mkdir(path, mode & 0755) == 0) {
            // What the file-creation mask took away is given back, nothing more.
            kestcore::Fd made(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made.get() >= 0) fchmod(made.get(), mode & 0755);
        } else if (errno != EEXIST) {
            break;
        }
    }
    KC_LOG(LOG_ERR, "%s cannot be made root's own directory: %m", path);
    KC_ERR(WLIBC_ERR_MKDIR);
    return -1;
}
