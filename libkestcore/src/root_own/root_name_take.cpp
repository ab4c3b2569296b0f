#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "kestcore_internal.h"
#include "room/log_text.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

namespace {

// Puts made (a name of dirFd) at name in one step, whatever stands there:
// 1 when something stood there (it is at made now), 0 when nothing did, -1
// on failure. A user who flips the name between the two kinds of rename
// only makes another round: each is a race to win again, and losing one
// ends it; one who keeps winning holds root for a bound of its own (errno
// ETIME): not the use's, which a clearing before may have spent, so that
// one round lost then does not fail the use.
int exchangeInto(int dirFd, const char *made, const char *name) {
    kestcore::Deadline deadline;
    for (;;) {
        if (renameat2(dirFd, made, dirFd, name, RENAME_EXCHANGE) == 0) return 1;
        if (errno != ENOENT) return -1;
        if (renameat2(dirFd, made, dirFd, name, RENAME_NOREPLACE) == 0) return 0;
        if (errno != EEXIST) return -1;
        if (deadline.passed()) {
            KC_LOG(LOG_ERR,
                   "%s is made and removed by another user as fast as root's entry is put "
                   "there: given up at its bound of %d s",
                   room::EscapeControls(name).c_str(), deadline.seconds());
            errno = ETIME;
            return -1;
        }
    }
}

}  // namespace

namespace kestcore {

std::string madeNameTemplate(const char *path) {
    std::string parent, name;
    splitPath(path, &parent, &name);
    return (parent == "/" ? "" : parent) + "/." + name + ".XXXXXX";
}

bool makeRoom(const char *path, int err, const char *(*cause)(const struct stat &, int), int flags,
              const Deadline &deadline) {
    std::string parent, name;
    if ((err != ENOSPC && err != EDQUOT) || !splitPath(path, &parent, &name)) return false;
    Fd dirFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) return false;
    // Whatever a user left at the name would otherwise stay and be read as
    // root's: removing it in place frees what root's entry needs.
    struct stat st;
    bool stands = fstatat(dirFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  cause(st, flags) != nullptr;
    KC_LOG(LOG_ERR, "no room for root's new entry beside %s (%s): %s", path, strerror(err),
           stands ? "what stands at the name is removed in place"
                  : "leftovers of earlier runs are cleared");
    if (stands && !clearEntry(dirFd.get(), name.c_str(), deadline))
        KC_LOG(LOG_ERR, "what stands at %s stays: %m", path);
    clearLeftovers(dirFd.get(), name, deadline);
    return true;
}

bool makeBeside(const char *path, std::string *made, const std::function<bool(std::string *)> &make,
                const char *(*cause)(const struct stat &, int), int flags,
                const Deadline &deadline) {
    *made = madeNameTemplate(path);
    if (make(made)) return true;
    int err = errno;
    if (!makeRoom(path, err, cause, flags, deadline)) {
        errno = err;
        return false;
    }
    *made = madeNameTemplate(path);
    if (make(made)) return true;
    err = errno;
    KC_LOG(LOG_ERR, "still no room for root's new entry beside %s: %m", path);
    errno = err;
    return false;
}

int putInPlace(const char *path, const std::string &made, const char *kind,
               const char *(*cause)(const struct stat &, int), int flags,
               const Deadline &deadline) {
    std::string parent, name, madeParent, madeName;
    if (!splitPath(path, &parent, &name) || !splitPath(made.c_str(), &madeParent, &madeName))
        return -1;
    Fd dirFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) return -1;
    int stood = exchangeInto(dirFd.get(), madeName.c_str(), name.c_str());
    if (stood < 0) {
        int err = errno;
        clearEntry(dirFd.get(), madeName.c_str(), deadline);
        errno = err;
        return -1;
    }
    if (stood == 0) return 0;
    struct stat st;
    const char *why = fstatat(dirFd.get(), madeName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                          ? cause(st, flags)
                          : nullptr;
    if (why) KC_LOG(LOG_ERR, "%s is not root's own %s (%s): replaced", path, kind, why);
    // What stood there is root's to clear now, as far as that goes.
    if (!clearEntry(dirFd.get(), madeName.c_str(), deadline))
        KC_LOG(LOG_ERR, "what stood at %s is left at %s: %m", path, made.c_str());
    return 0;
}

}  // namespace kestcore
