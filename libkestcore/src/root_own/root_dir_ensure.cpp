#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

namespace {

// The parents of path as plain directories, as "mkdir -p" makes them.
bool makeParents(const std::string &path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        std::string parent = path.substr(0, at);
        if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Root's new directory beside path under a name no one else has, or "".
std::string makeDirBeside(const char *path, mode_t mode, const kestcore::Deadline &deadline) {
    std::string made;
    auto make = [](std::string *name) { return mkdtemp(&(*name)[0]) != nullptr; };
    if (!kestcore::makeBeside(path, &made, make, kestcore::notRootDirCause, 0, deadline)) return "";
    // mkdtemp makes it 0700: the mode asked for, nothing writable by others.
    kestcore::Fd fd(open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || fchmod(fd.get(), mode & 0755) != 0) {
        rmdir(made.c_str());
        return "";
    }
    return made;
}

}  // namespace

int WLIBCRootDirEnsure(const char *path, mode_t mode) {
    std::string parent, name;
    if (!path || !*path || !kestcore::splitPath(path, &parent, &name)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!makeParents(path)) {
        KC_LOG(LOG_ERR, "failed to make the parents of %s: %m", path);
        KC_ERR(WLIBC_ERR_MKDIR);
        return -1;
    }
    // One bound for all the clearing this use of the name does: an update
    // waits no longer for a tree that a user keeps filling.
    kestcore::Deadline deadline;
    kestcore::clearLeftoversOnce(path, deadline);
    struct stat st;
    if (lstat(path, &st) == 0 && !kestcore::notRootDirCause(st)) return 0;
    // Whatever stands there, at any depth, gives way in one step to a
    // directory made by root: nothing a user plants is cleared in place.
    std::string made = makeDirBeside(path, mode, deadline);
    if (!made.empty() &&
        kestcore::putInPlace(path, made, "directory", kestcore::notRootDirCause, 0, deadline) == 0)
        return 0;
    KC_LOG(LOG_ERR, "%s cannot be made root's own directory: %m", path);
    KC_ERR(WLIBC_ERR_MKDIR);
    return -1;
}
