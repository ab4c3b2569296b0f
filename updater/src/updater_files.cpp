/*
 * Opens, creates, renames and removes files below a directory descriptor without following a link
 * on the way. openBeneath leaves the path resolution to the kernel; parentOf uses it to reach the
 * directory holding the last step, and the other functions then act on that single name there.
 * copyInto and writeInto differ only in the fill function they give to writeNew, which replaces
 * the target and flushes it to disk.
 */
#include "updater_files.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>

namespace updt {

namespace {

// The directory part of rel ("" for none) and its last step.
void splitLast(const std::string &rel, std::string *parent, std::string *last) {
    // "EFI/boot/x" splits into "EFI/boot" and "x", and "x" into "" and "x". A trailing slash
    // leaves the last step empty, which parentOf refuses.
    size_t slash = rel.find_last_of('/');
    *parent = slash == std::string::npos ? "" : rel.substr(0, slash);
    *last = slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// The directory holding rel's last step, opened below dirFd.
Fd parentOf(int dirFd, const std::string &rel, std::string *last) {
    std::string parent;
    splitLast(rel, &parent, last);
    if (last->empty() || *last == "." || *last == "..") {
        errno = EINVAL;
        return Fd();
    }
    // Duplicated because the returned Fd closes what it holds, and dirFd still belongs to the
    // caller.
    if (parent.empty()) return Fd(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
    return Fd(openBeneath(dirFd, parent, O_RDONLY | O_DIRECTORY));
}

// Makes last in parent anew (whatever stood there removed, a link never
// followed) and fills it through fill.
bool writeNew(int dirFd, const std::string &rel, mode_t mode,
              const std::function<bool(int)> &fill) {
    std::string last;
    Fd parent = parentOf(dirFd, rel, &last);
    if (parent.get() < 0) return false;
    // Flag 0 removes a file or a link itself, but not a directory, which makes the call fail. The
    // old file is gone from here on, so a later failure leaves the target missing or incomplete.
    if (unlinkat(parent.get(), last.c_str(), 0) != 0 && errno != ENOENT) return false;
    // O_EXCL makes the call fail if something has taken the name since the removal.
    Fd out(openBeneath(parent.get(), last, O_WRONLY | O_CREAT | O_EXCL, mode));
    if (out.get() < 0) return false;
    // The umask cuts the mode given at creation (0666 becomes 0644 under 022), so fchmod sets it
    // exactly. fsync brings write errors to light before success is reported.
    if (!fill(out.get()) || fchmod(out.get(), mode) != 0 || fsync(out.get()) != 0) return false;
    // Released first so that close is called once, here, where its result can be seen.
    return close(out.release()) == 0;
}

}  // namespace

void Fd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

Fd openDir(const std::string &path) {
    return Fd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

int openBeneath(int dirFd, const std::string &rel, int flags, mode_t mode) {
    struct open_how how = {};
    how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW | O_CLOEXEC);
    // openat2 rejects a nonzero mode when no file is to be created.
    how.mode = (flags & O_CREAT) ? mode : 0;
    // RESOLVE_NO_XDEV also stops at mount points, so dirFd must lie on the same mount as the
    // target.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    for (;;) {
        long fd = syscall(SYS_openat2, dirFd, rel.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
    }
}

bool makeDirsBeneath(int dirFd, const std::string &rel) {
    // Works through growing prefixes: "EFI/boot/" makes "EFI", then "EFI/boot". An empty step, as
    // in "a//b", is skipped. Existing directories are kept, with their modes.
    size_t at = 0;
    while (at < rel.size()) {
        size_t slash = rel.find('/', at);
        std::string upTo = rel.substr(0, slash == std::string::npos ? rel.size() : slash);
        at = slash == std::string::npos ? rel.size() : slash + 1;
        if (upTo.empty() || upTo.back() == '/') continue;
        std::string last;
        Fd parent = parentOf(dirFd, upTo, &last);
        if (parent.get() < 0) return false;
        if (mkdirat(parent.get(), last.c_str(), 0755) != 0 && errno != EEXIST) return false;
        // What stands there must be a directory reached without a link.
        Fd made(openBeneath(parent.get(), last, O_RDONLY | O_DIRECTORY));
        if (made.get() < 0) return false;
    }
    return true;
}

bool renameBeneath(int fromFd, const std::string &from, int toFd, const std::string &to) {
    std::string fromLast, toLast;
    Fd fromParent = parentOf(fromFd, from, &fromLast);
    Fd toParent = parentOf(toFd, to, &toLast);
    // renameat replaces an existing target in one step and moves a link itself instead of what it
    // points to. Both sides must be on the same file system.
    return fromParent.get() >= 0 && toParent.get() >= 0 &&
           renameat(fromParent.get(), fromLast.c_str(), toParent.get(), toLast.c_str()) == 0;
}

bool removeBeneath(int dirFd, const std::string &rel) {
    std::string last;
    Fd parent = parentOf(dirFd, rel, &last);
    // A missing parent means that the file is missing too, which counts as removed.
    if (parent.get() < 0) return errno == ENOENT;
    return unlinkat(parent.get(), last.c_str(), 0) == 0 || errno == ENOENT;
}

bool copyInto(int src, int dirFd, const std::string &rel, mode_t mode) {
    return writeNew(dirFd, rel, mode, [src](int out) {
        char buf[1 << 16];
        off_t at = 0;
        for (;;) {
            // pread keeps its own offset, so the whole file is copied wherever src's position
            // stands, and that position is not moved. A file of 100000 bytes takes reads of 65536
            // and 34464, then a 0 that ends the copy.
            ssize_t n = pread(src, buf, sizeof buf, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            if (!writeAll(out, buf, static_cast<size_t>(n))) return false;
            at += n;
        }
    });
}

bool writeInto(const std::string &content, int dirFd, const std::string &rel, mode_t mode) {
    return writeNew(dirFd, rel, mode,
                    [&](int out) { return writeAll(out, content.data(), content.size()); });
}

}  // namespace updt
