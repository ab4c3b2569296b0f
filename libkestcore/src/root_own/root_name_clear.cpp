#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

// A tree someone planted is cleared without recursion and without holding a
// descriptor per level: every directory below the top is emptied by moving
// its subdirectories up into the top, so any depth costs neither stack nor
// descriptors, and no ".." is ever walked (a tree moved meanwhile cannot lead
// the clearing out of it).
namespace {

// A tree with directories another user can write into may be filled as
// fast as it is cleared: such a tree is given this long, and what is left
// then stays where it is. Root's own trees are cleared whatever they hold.
constexpr int kClearSeconds = 30;

enum class Step { Done, Progress, Stuck };

struct Clearing {
    int topFd;
    dev_t dev;
    unsigned long moved = 0;  // names given to what was moved up
    time_t deadline;
    bool fillable = false;  // a directory of it can be written by another user
};

// Notes whether the open directory fd can be written by someone not root.
void noteFillable(Clearing &c, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        c.fillable = true;
}

bool isDotName(const char *name) { return !strcmp(name, ".") || !strcmp(name, ".."); }

// The names of the directory dirFd now (the descriptor stays the caller's).
bool listNames(int dirFd, std::vector<std::string> *names) {
    int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return false;
    DIR *d = fdopendir(listFd);
    if (!d) {
        close(listFd);
        return false;
    }
    kestcore::Dir dir(d);
    while (struct dirent *e = readdir(dir.get()))
        if (!isDotName(e->d_name)) names->push_back(e->d_name);
    return true;
}

// Opens the directory name of dirFd when it lies on dev; -1 otherwise.
int openOnDev(int dirFd, const char *name, dev_t dev) {
    kestcore::Fd fd(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || st.st_dev != dev) return -1;
    return fd.release();
}

// Moves the directory name of subFd up into the top under a new name.
bool moveUp(Clearing &c, int subFd, const char *name) {
    for (int taken = 0; taken < 1000; taken++) {
        char to[32];
        snprintf(to, sizeof to, ".cleared.%lu", c.moved++);
        if (renameat2(subFd, name, c.topFd, to, RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Empties the directory name of the top one level: its files go, its
// directories move up. Done when name is gone.
Step clearOne(Clearing &c, const char *name) {
    struct stat st;
    if (fstatat(c.topFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Step::Done : Step::Stuck;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(c.topFd, name, 0) == 0 || errno == ENOENT ? Step::Done : Step::Stuck;
    if (st.st_dev != c.dev) return Step::Stuck;  // a mount is never entered
    if (unlinkat(c.topFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return Step::Done;
    if (errno != ENOTEMPTY && errno != EEXIST) return Step::Stuck;
    kestcore::Fd sub(openOnDev(c.topFd, name, c.dev));
    if (sub.get() < 0) return Step::Stuck;
    noteFillable(c, sub.get());
    std::vector<std::string> names;
    if (!listNames(sub.get(), &names)) return Step::Stuck;
    bool moved = false;
    for (const std::string &n : names) {
        if (fstatat(sub.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode))
            moved = unlinkat(sub.get(), n.c_str(), 0) == 0 || moved;
        else if (st.st_dev == c.dev)
            moved = moveUp(c, sub.get(), n.c_str()) || moved;
    }
    if (unlinkat(c.topFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return Step::Done;
    return moved ? Step::Progress : Step::Stuck;
}

// Empties the top directory; false when something stays in it.
bool emptyTop(Clearing &c) {
    for (;;) {
        std::vector<std::string> names;
        if (!listNames(c.topFd, &names)) return false;
        if (names.empty()) return true;
        bool progress = false;
        for (const std::string &n : names)
            progress = clearOne(c, n.c_str()) != Step::Stuck || progress;
        if (!progress || (c.fillable && time(nullptr) > c.deadline)) return false;
    }
}

}  // namespace

namespace kestcore {

bool clearEntry(int dirFd, const char *name, time_t deadline) {
    struct stat parent, st;
    if (fstat(dirFd, &parent) != 0) return false;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    // Only what lies on the parent's own file system: a mount point stays.
    if (st.st_dev != parent.st_dev) return false;
    Fd top(openOnDev(dirFd, name, parent.st_dev));
    if (top.get() < 0) return errno == ENOENT;
    Clearing c{top.get(), parent.st_dev, 0, deadline ? deadline : time(nullptr) + kClearSeconds};
    noteFillable(c, top.get());
    if (!emptyTop(c)) return false;
    return unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

bool splitPath(const char *path, std::string *parent, std::string *name) {
    std::string full(path);
    size_t slash = full.find_last_of('/');
    *parent = slash == std::string::npos ? "." : slash == 0 ? "/" : full.substr(0, slash);
    *name = slash == std::string::npos ? full : full.substr(slash + 1);
    return !name->empty() && *name != "." && *name != "..";
}

}  // namespace kestcore

int WLIBCRootNameClear(const char *path) {
    std::string parent, name;
    if (!path || !*path || !kestcore::splitPath(path, &parent, &name)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::Fd parentFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    if (!kestcore::clearEntry(parentFd.get(), name.c_str())) {
        KC_LOG(LOG_ERR, "failed to remove %s: %m", path);
        KC_ERR(WLIBC_ERR_SYSCALL);
        return -1;
    }
    return 0;
}
