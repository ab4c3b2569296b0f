#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <string>

#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "room/log_text.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

// A tree someone planted is cleared without recursion and without holding a
// descriptor per level: every directory below the top is emptied by moving
// its subdirectories up into the top, so any depth costs neither stack nor
// descriptors, and no ".." is ever walked (a tree moved meanwhile cannot lead
// the clearing out of it).
namespace {

enum class Step { Done, Progress, Stuck, OutOfTime };

constexpr long long kClearNs = kestcore::kClearSeconds * 1000000000LL;

long long monotonicNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The time the process spent on clearing trees another user can fill (a
// child it forks starts with what its parent had left).
std::atomic<long long> gSpentNs{0};

struct Clearing {
    int topFd;
    dev_t dev;
    const kestcore::Deadline &deadline;
    long long started = monotonicNs();
    unsigned long moved = 0;  // names given to what was moved up
    // A directory of it can be written by another user: such a tree may be
    // filled as fast as it is cleared, so it is given until the deadline (and
    // what the process has left of its clearing time), and what is left then
    // stays where it is. Root's own trees are cleared whatever they hold.
    bool fillable = false;
    bool outOfTime = false;

    // Asked before each entry, so that no pass, however long a user made
    // it, runs past the deadline.
    bool timeIsUp() {
        if (fillable && !outOfTime &&
            (deadline.passed() || gSpentNs + monotonicNs() - started >= kClearNs))
            outOfTime = true;
        return outOfTime;
    }
};

// Notes whether the open directory fd can be written by someone not root.
void noteFillable(Clearing &c, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        c.fillable = true;
}

bool isDotName(const char *name) { return !strcmp(name, ".") || !strcmp(name, ".."); }

enum class Walk { End, Stopped, Failed };

// Calls each(name) for the entries of the directory dirFd as they are read
// (the descriptor stays the caller's): Stopped when the time was up before
// an entry, also inside one long reading of a directory a user keeps filling.
template <typename Each>
Walk eachEntry(Clearing &c, int dirFd, Each each) {
    int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return Walk::Failed;
    DIR *d = fdopendir(listFd);
    if (!d) {
        close(listFd);
        return Walk::Failed;
    }
    kestcore::Dir dir(d);
    while (struct dirent *e = readdir(dir.get())) {
        if (isDotName(e->d_name)) continue;
        if (c.timeIsUp()) return Walk::Stopped;
        each(e->d_name);
    }
    return Walk::End;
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
    bool moved = false;
    Walk walk = eachEntry(c, sub.get(), [&](const char *entry) {
        struct stat est;
        if (fstatat(sub.get(), entry, &est, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (!S_ISDIR(est.st_mode))
            moved = unlinkat(sub.get(), entry, 0) == 0 || moved;
        else if (est.st_dev == c.dev)
            moved = moveUp(c, sub.get(), entry) || moved;
    });
    if (unlinkat(c.topFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return Step::Done;
    if (walk == Walk::Stopped) return Step::OutOfTime;
    return moved && walk == Walk::End ? Step::Progress : Step::Stuck;
}

// Empties the top directory; false when something stays in it.
bool emptyTop(Clearing &c) {
    for (;;) {
        bool seen = false, progress = false;
        Walk walk = eachEntry(c, c.topFd, [&](const char *name) {
            seen = true;
            Step step = clearOne(c, name);
            progress = step == Step::Done || step == Step::Progress || progress;
        });
        if (walk != Walk::End) return false;
        if (!seen) return true;
        if (!progress) return false;
    }
}

}  // namespace

namespace kestcore {

Deadline::Deadline(int seconds) : seconds_(seconds) {
    clock_gettime(CLOCK_MONOTONIC, &at_);
    at_.tv_sec += seconds;
}

bool Deadline::passed() const {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > at_.tv_sec || (now.tv_sec == at_.tv_sec && now.tv_nsec >= at_.tv_nsec);
}

bool clearingTimeSpent() { return gSpentNs >= kClearNs; }

bool clearEntry(int dirFd, const char *name, const Deadline &deadline) {
    struct stat parent, st;
    if (fstat(dirFd, &parent) != 0) return false;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return unlinkat(dirFd, name, 0) == 0 || errno == ENOENT;
    // Only what lies on the parent's own file system: a mount point stays.
    if (st.st_dev != parent.st_dev) return false;
    Fd top(openOnDev(dirFd, name, parent.st_dev));
    if (top.get() < 0) return errno == ENOENT;
    Clearing c{top.get(), parent.st_dev, deadline};
    noteFillable(c, top.get());
    bool emptied = emptyTop(c);
    if (c.fillable) gSpentNs += monotonicNs() - c.started;
    if (c.outOfTime) {
        KC_LOG(LOG_ERR,
               "%s is filled by another user as fast as it is cleared: the clearing stops at "
               "%s of %d s%s",
               room::EscapeControls(name).c_str(), deadline.passed() ? "its bound" : "the bound",
               deadline.seconds(),
               deadline.passed() ? "" : " that all clearings of the program share");
        errno = ETIME;
        return false;
    }
    if (!emptied) return false;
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
    if (!kestcore::clearEntry(parentFd.get(), name.c_str(), kestcore::Deadline())) {
        KC_LOG(LOG_ERR, "failed to remove %s: %m", room::EscapeControls(path).c_str());
        KC_ERR(WLIBC_ERR_SYSCALL);
        return -1;
    }
    return 0;
}
