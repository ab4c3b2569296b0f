#include "held_file_rewrite.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace {

// The part file is root's alone until it holds all it should; a file made
// where none stood gets the mode such files always had.
constexpr mode_t kPartFileMode = 0600;
constexpr mode_t kNewFileMode = 0644;
// The mode carried over from the file read: never a set-id bit, which a
// file whose content root changed must not keep.
constexpr mode_t kCarriedMode = 0777;
constexpr int kPartNameTries = 8;

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool writeAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// At most max bytes; false with EFBIG for a file that grew beyond them.
bool readAll(int fd, std::string &data, size_t max) {
    data.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (data.size() + static_cast<size_t>(n) > max) {
            errno = EFBIG;
            return false;
        }
        data.append(buf, static_cast<size_t>(n));
    }
}

// The file read's list of users and groups who may use it, or none where
// it has none: its mode alone would open a file whose list shuts a user out,
// and a list the directory hands every new file down (which the user who
// owns the directory sets) could let that user read the file read's data.
bool carryAccessList(int from, int to) {
    static const char kList[] = "system.posix_acl_access";
    const ssize_t size = fgetxattr(from, kList, nullptr, 0);
    if (size < 0) {
        if (errno != ENODATA && errno != EOPNOTSUPP) return false;
        return fremovexattr(to, kList) == 0 || errno == ENODATA || errno == EOPNOTSUPP;
    }
    std::vector<char> list(static_cast<size_t>(size));
    const ssize_t got = fgetxattr(from, kList, list.data(), list.size());
    return got >= 0 && fsetxattr(to, kList, list.data(), static_cast<size_t>(got), 0) == 0;
}

// A directory root owns and no one else may write: no other user can put
// anything at a name in it.
bool onlyRootWrites(int dir) {
    struct stat st;
    return fstat(dir, &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The path a log line shows for a directory named through a descriptor
// held open ("/proc/self/fd/N"): where that directory is now.
std::string shownDirectory(const std::string &dir) {
    static const char kHeld[] = "/proc/self/fd/";
    if (dir.compare(0, sizeof kHeld - 1, kHeld) != 0) return dir;
    char buf[PATH_MAX];
    const ssize_t n = readlink(dir.c_str(), buf, sizeof buf);
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n))
                                                        : dir;
}

// The part file the new content is written to, made new in the held
// directory under a name of its own; removed again unless it took the
// file's name, and only while that name still holds what was written.
class PartFile {
public:
    explicit PartFile(int dir) : dir_(dir) {}
    ~PartFile() {
        if (fd_ < 0) return;
        if (!taken_ && holdsWritten()) unlinkat(dir_, name_.c_str(), 0);
        close(fd_);
    }
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    bool make() {
        for (int i = 0; i < kPartNameTries && fd_ < 0; ++i) {
            unsigned char random[6];
            if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
                return false;
            char name[32];
            snprintf(name, sizeof name, ".rewrite-%02x%02x%02x%02x%02x%02x.part", random[0],
                     random[1], random[2], random[3], random[4], random[5]);
            fd_ = openat(dir_, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         kPartFileMode);
            if (fd_ < 0 && errno != EEXIST) return false;
            name_ = name;
        }
        return fd_ >= 0 && fstat(fd_, &written_) == 0;
    }
    int fd() const { return fd_; }
    const std::string &name() const { return name_; }
    const struct stat &written() const { return written_; }
    void taken() { taken_ = true; }

private:
    bool holdsWritten() const {
        struct stat st;
        return fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               sameFile(st, written_);
    }

    int dir_;
    int fd_ = -1;
    std::string name_;
    struct stat written_ {};
    bool taken_ = false;
};

}  // namespace

HeldFileRewrite::~HeldFileRewrite() { reset(); }

void HeldFileRewrite::reset() {
    if (file_ >= 0) close(file_);
    if (dir_ >= 0) close(dir_);
    file_ = dir_ = -1;
    content_.clear();
    last_ = kDone;
    err_ = 0;
}

HeldFileRewrite::Result HeldFileRewrite::fail(Result result, int err) {
    last_ = result;
    err_ = err;
    errno = err;
    return result;
}

HeldFileRewrite::Result HeldFileRewrite::open(const std::string &path) {
    reset();
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    shown_ = path;
    if (name_.empty() || name_ == "." || name_ == ".." || path.find('\0') != std::string::npos)
        return fail(kNoFile, EINVAL);
    dir_ = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return fail(kSystem, errno);
    const std::string shownDir = shownDirectory(dir);
    shown_ = shownDir == "/" ? "/" + name_ : shownDir + "/" + name_;
    // Non-blocking: a pipe another user put at the name would hold the
    // reader for good. Opened once; everything else comes from here.
    file_ = openat(dir_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file_ < 0) {
        const int err = errno;
        if (err == ENOENT) return kDone;
        return fail(err == ELOOP ? kLink : err == ENXIO ? kNotRegular : kSystem, err);
    }
    if (fstat(file_, &read_) != 0) return fail(kSystem, errno);
    if (S_ISDIR(read_.st_mode)) return fail(kDirectory, EISDIR);
    if (!S_ISREG(read_.st_mode)) return fail(kNotRegular, EINVAL);
    if (read_.st_size > kMaxBytes) return fail(kTooLarge, EFBIG);
    if (!readAll(file_, content_, static_cast<size_t>(kMaxBytes)))
        return fail(errno == EFBIG ? kTooLarge : kSystem, errno);
    return kDone;
}

HeldFileRewrite::Result HeldFileRewrite::replace(const std::string &content) {
    if (dir_ < 0 || last_ != kDone) return fail(last_ == kDone ? kSystem : last_, EBADF);
    PartFile part(dir_);
    if (!part.make() || !writeAll(part.fd(), content) || fsync(part.fd()) != 0)
        return fail(kSystem, errno);
    // Owner first: a change of owner clears the mode's set-id bits.
    const bool owned = found() ? fchown(part.fd(), read_.st_uid, read_.st_gid) == 0 &&
                                     carryAccessList(file_, part.fd()) &&
                                     fchmod(part.fd(), read_.st_mode & kCarriedMode) == 0
                               : fchmod(part.fd(), kNewFileMode) == 0;
    if (!owned) return fail(kSystem, errno);
    beforeExchange(part.name());
    const Result result = found() ? exchangeWithRead(part.name(), part.written())
                                  : takeFreeName(part.name(), part.written());
    if (result == kDone) part.taken();
    return result;
}

bool HeldFileRewrite::holds(const std::string &name, const struct stat &file) const {
    struct stat st;
    return fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(st, file);
}

// The part file takes the name and what stood there takes the part's; that
// is the file read, which goes, or another, which gets its name back at
// once. No moment between a check and the rename lets another file be
// replaced: the check is made of what the exchange took away. What took
// the name must be the file written: another user may have put a file of
// theirs at the part's name.
HeldFileRewrite::Result HeldFileRewrite::exchangeWithRead(const std::string &part,
                                                          const struct stat &written) {
    if (renameat2(dir_, part.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL) return renameWithoutExchange(part);
        return fail(errno == ENOENT ? kChanged : kSystem, errno);
    }
    if (holds(part, read_) && holds(name_, written)) {
        unlinkat(dir_, part.c_str(), 0);
        return kDone;
    }
    // Another file stood at either name: each goes back (the part file's own
    // clean-up removes the new content while the part's name holds it).
    renameat2(dir_, part.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE);
    return fail(kChanged, ESTALE);
}

HeldFileRewrite::Result HeldFileRewrite::takeFreeName(const std::string &part,
                                                      const struct stat &written) {
    if (renameat2(dir_, part.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EINVAL) return renameWithoutExchange(part);
        return fail(errno == EEXIST ? kChanged : kSystem, errno);
    }
    return holds(name_, written) ? kDone : fail(kChanged, ESTALE);
}

// A file system that cannot exchange names (nor refuse to replace one):
// a plain rename after the check, which only a directory where no other
// user can put anything at the name makes safe.
HeldFileRewrite::Result HeldFileRewrite::renameWithoutExchange(const std::string &part) {
    if (!onlyRootWrites(dir_)) return fail(kUnsafe, EINVAL);
    struct stat now;
    const bool standing = fstatat(dir_, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    if (!standing && errno != ENOENT) return fail(kSystem, errno);
    if (standing != found() || (standing && !sameFile(now, read_))) return fail(kChanged, ESTALE);
    if (renameat(dir_, part.c_str(), dir_, name_.c_str()) != 0) return fail(kSystem, errno);
    return kDone;
}

std::string HeldFileRewrite::words() const {
    switch (last_) {
        case kDone:
            return shown_;
        case kNoFile:
            return "\"" + shown_ + "\" names no file";
        case kLink:
            return shown_ + " is a link: root reads and replaces no file through one";
        case kDirectory:
            return shown_ + " is a directory: only a file is read and replaced";
        case kNotRegular:
            return shown_ +
                   " is no regular file (a pipe, a device or a socket): nothing was read or "
                   "replaced";
        case kTooLarge:
            return shown_ + " holds more than " + std::to_string(kMaxBytes >> 20) +
                   " MiB: no metadata or section file is that large, and nothing was read or "
                   "replaced";
        case kChanged:
            return shown_ +
                   (found() ? " changed while it was read" : " appeared while it was written") +
                   ": another user moved names in its directory meanwhile, and nothing was "
                   "replaced";
        case kUnsafe:
            return shown_ +
                   " cannot be replaced safely: its file system cannot exchange two names, and "
                   "users other than root may write its directory";
        case kSystem:
            return shown_ + ": " + strerror(err_);
    }
    return shown_;
}
