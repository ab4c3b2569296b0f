#include "kestbtrfsreplica/transfer_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <utility>

#include "exportfile/def.h"

namespace KestBtrfsReplica {

namespace {

// As many links as the kernel follows in one lookup.
constexpr int kMaxLinks = 40;

// One component below a shared folder's own directory: no link, no magic
// link, no mount, nothing above it.
constexpr uint64_t kBeneathNoLinks =
    RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept {
        reset(other.release());
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

int openHow(int dir, const char *path, uint64_t flags, uint64_t resolve) {
    struct open_how how {};
    how.flags = flags | O_CLOEXEC;
    how.resolve = resolve;
    return static_cast<int>(syscall(SYS_openat2, dir, path, &how, sizeof(how)));
}

std::deque<std::string> componentsOf(const std::string &path) {
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// A path that names a file at all: not empty, no NUL, not ending in "/",
// ".", "..".
bool namesFile(const std::string &path) {
    if (path.empty() || path.find('\0') != std::string::npos || path.back() == '/') return false;
    const std::deque<std::string> parts = componentsOf(path);
    return !parts.empty() && parts.back() != "." && parts.back() != "..";
}

std::string joined(const std::string &at, const std::string &part) {
    if (at.empty()) return part;
    return at == "/" ? "/" + part : at + "/" + part;
}

// One resolution: a walk from a held directory, one component at a time,
// each opened without following it.
class Walk {
public:
    Walk(std::string path, TransferFileScope scope, TransferAccess access, TransferRefusal *why)
        : path_(std::move(path)), scope_(scope), access_(access), why_(why) {}

    TransferFileRef refuse(TransferRefusal::Kind kind, int err, const std::string &at) {
        if (why_ != nullptr) {
            why_->kind = kind;
            why_->err = err;
            why_->path = path_;
            why_->at = at;
            why_->scope = scope_;
            why_->access = access_;
        }
        errno = err;
        return nullptr;
    }

    // Refusal for a failed open of `at`.
    TransferFileRef refuseOpen(int err, const std::string &at, const std::string &parent) {
        switch (err) {
            case ENOENT:
                return refuse(TransferRefusal::Missing, err, at);
            case ENOTDIR:
                return refuse(TransferRefusal::NotDirectory, err, parent);
            case EXDEV:
                return refuse(TransferRefusal::OtherMount, err, at);
            case ELOOP:
                return refuse(TransferRefusal::Link, err, at);
            default:
                return refuse(TransferRefusal::System, err, at);
        }
    }

    TransferFileRef run(Fd cur, std::string at, std::deque<std::string> pending) {
        int links = 0;
        while (!pending.empty()) {
            const std::string part = pending.front();
            pending.pop_front();
            const bool last = pending.empty();
            if (part == "." && !last) continue;
            if (part == ".." && scope_ == TransferFileScope::Beneath)
                return refuse(TransferRefusal::Outside, EXDEV, at);
            if (part == "." || part == "..") {
                // Only a link's text can end so: it names a directory.
                if (last && access_ != TransferAccess::Place)
                    return refuse(access_ == TransferAccess::Read ? TransferRefusal::Directory
                                                                  : TransferRefusal::Invalid,
                                  EISDIR, joined(at, part));
                if (part == "..") {
                    Fd up(openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
                    if (up.get() < 0) return refuseOpen(errno, joined(at, part), at);
                    cur = std::move(up);
                }
                at = joined(at, part);
                if (last) return placed(std::move(cur), at);
                continue;
            }
            const std::string here = joined(at, part);
            if (last && access_ == TransferAccess::Write) return named(std::move(cur), part);
            Fd next(openStep(cur.get(), part));
            if (next.get() < 0) return refuseOpen(errno, here, at);
            struct stat st;
            if (fstat(next.get(), &st) != 0) return refuse(TransferRefusal::System, errno, here);
            // A directory another user may write may hold another entry at
            // that name at any time.
            if (access_ == TransferAccess::Place && !keeps(cur.get(), st))
                return refuse(TransferRefusal::OthersWrite, EPERM, at);
            if (S_ISLNK(st.st_mode)) {
                if (scope_ == TransferFileScope::Beneath || !followable(cur.get(), st))
                    return refuse(TransferRefusal::Link, ELOOP, here);
                if (++links > kMaxLinks) return refuse(TransferRefusal::TooManyLinks, ELOOP, here);
                std::string target;
                if (!readLink(next.get(), target))
                    return refuse(TransferRefusal::System, errno, here);
                if (target.empty()) return refuse(TransferRefusal::Missing, ENOENT, here);
                std::deque<std::string> parts = componentsOf(target);
                // A target "dir/" names a directory, however its text ends.
                if (target.back() == '/') parts.push_back(".");
                pending.insert(pending.begin(), parts.begin(), parts.end());
                if (target[0] == '/') {
                    cur.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                    if (cur.get() < 0) return refuse(TransferRefusal::System, errno, "/");
                    at = "/";
                }
                continue;
            }
            if (last && access_ == TransferAccess::Place) return placed(std::move(next), here);
            if (last) return opened(cur.get(), std::move(next), st, here);
            if (!S_ISDIR(st.st_mode)) return refuse(TransferRefusal::NotDirectory, ENOTDIR, here);
            cur = std::move(next);
            at = here;
        }
        return refuse(TransferRefusal::Invalid, EINVAL, at);
    }

private:
    // One component below dir, not followed: a link is opened as itself.
    int openStep(int dir, const std::string &part) const {
        if (scope_ == TransferFileScope::Beneath)
            return openHow(dir, part.c_str(), O_PATH | O_NOFOLLOW, kBeneathNoLinks);
        return openat(dir, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }

    // A link root's tools follow: root's own, in a directory that root owns
    // and no one else may write, so that no other user made or changed it.
    static bool followable(int dir, const struct stat &link) {
        return link.st_uid == 0 && onlyRootWrites(dir);
    }

    // A directory root owns and no one else may write.
    static bool onlyRootWrites(int dir) {
        struct stat st;
        return fstat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
               (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    }

    // Whether only root can change what name in dir names: dir is root's
    // and no one else writes it, or it is sticky (as /tmp is) and the entry
    // root's, which no one else may then move or remove.
    static bool keeps(int dir, const struct stat &entry) {
        struct stat st;
        return onlyRootWrites(dir) || (fstat(dir, &st) == 0 && st.st_uid == 0 &&
                                       (st.st_mode & S_ISVTX) != 0 && entry.st_uid == 0);
    }

    // A destination's directory: root's and written by no one else, and
    // reached so (keeps) through every directory on the way.
    TransferFileRef placed(Fd dir, const std::string &here) {
        struct stat st;
        if (fstat(dir.get(), &st) != 0) return refuse(TransferRefusal::System, errno, here);
        if (!S_ISDIR(st.st_mode)) return refuse(TransferRefusal::NotDirectory, ENOTDIR, here);
        if (!onlyRootWrites(dir.get())) return refuse(TransferRefusal::OthersWrite, EPERM, here);
        return make(dir.release(), std::string());
    }

    static bool readLink(int link, std::string &target) {
        char buf[PATH_MAX];
        const ssize_t n = readlinkat(link, "", buf, sizeof(buf));
        if (n < 0) return false;
        if (static_cast<size_t>(n) >= sizeof(buf)) {
            errno = ENAMETOOLONG;
            return false;
        }
        target.assign(buf, static_cast<size_t>(n));
        return true;
    }

    // An export's file: the held directory and the name in it, refused when
    // what stands at the name may not be written over.
    TransferFileRef named(Fd dir, const std::string &name) {
        struct stat st;
        if (fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) return refuse(TransferRefusal::Link, ELOOP, path_);
            if (S_ISDIR(st.st_mode)) return refuse(TransferRefusal::Directory, EISDIR, path_);
            if (scope_ == TransferFileScope::Beneath)
                return refuse(TransferRefusal::Exists, EEXIST, path_);
        } else if (errno != ENOENT) {
            return refuse(TransferRefusal::System, errno, path_);
        }
        return make(dir.release(), name);
    }

    // An import's file in dir: a regular file, opened for reading through
    // the descriptor that reached it (a pipe or a device is never opened).
    // A second name of a file is another user's doing where the kernel lets
    // users link files they cannot read (fs.protected_hardlinks off): root's
    // tools take one only in a directory that only root writes.
    TransferFileRef opened(int dir, Fd file, const struct stat &st, const std::string &here) {
        if (S_ISDIR(st.st_mode)) return refuse(TransferRefusal::Directory, EISDIR, here);
        if (!S_ISREG(st.st_mode)) return refuse(TransferRefusal::NotRegular, EINVAL, here);
        if (st.st_nlink > 1 && (scope_ == TransferFileScope::Beneath || !onlyRootWrites(dir)))
            return refuse(TransferRefusal::OtherNames, EMLINK, here);
        const std::string self = "/proc/self/fd/" + std::to_string(file.get());
        Fd readable(open(self.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE));
        if (readable.get() < 0) return refuse(TransferRefusal::System, errno, here);
        return make(readable.release(), std::string());
    }

    TransferFileRef make(int fd, const std::string &name);

    std::string path_;
    TransferFileScope scope_;
    TransferAccess access_;
    TransferRefusal *why_;
};

}  // namespace

TransferFile::TransferFile(std::string path, TransferFileScope scope, TransferAccess access, int fd,
                           std::string name)
    : path_(std::move(path)), scope_(scope), access_(access), fd_(fd), name_(std::move(name)) {}

TransferFile::~TransferFile() {
    if (fd_ >= 0) close(fd_);
}

namespace {

TransferFileRef Walk::make(int fd, const std::string &name) {
    // The constructor is private to TransferFile: built here through a
    // helper type that may call it.
    struct Made : TransferFile {
        Made(std::string path, TransferFileScope scope, TransferAccess access, int fd,
             std::string name)
            : TransferFile(std::move(path), scope, access, fd, std::move(name)) {}
    };
    return std::make_shared<Made>(path_, scope_, access_, fd, name);
}

}  // namespace

std::string TransferFile::descriptorPath() const {
    const std::string held = "/proc/self/fd/" + std::to_string(fd_);
    return access_ == TransferAccess::Write ? held + "/" + name_ : held;
}

TransferFileRef TransferFile::Resolve(const std::string &path, TransferAccess access,
                                      TransferRefusal *why) {
    Walk walk(path, TransferFileScope::RootTool, access, why);
    if (!namesFile(path)) return walk.refuse(TransferRefusal::Invalid, EINVAL, path);
    const bool absolute = path[0] == '/';
    Fd start(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (start.get() < 0) return walk.refuse(TransferRefusal::System, errno, absolute ? "/" : ".");
    return walk.run(std::move(start), absolute ? "/" : "", componentsOf(path));
}

TransferFileRef TransferFile::ResolveBeneath(const std::string &base, const std::string &path,
                                             TransferAccess access, TransferRefusal *why) {
    Walk walk(path, TransferFileScope::Beneath, access, why);
    if (!namesFile(path)) return walk.refuse(TransferRefusal::Invalid, EINVAL, path);
    if (base.empty() || base[0] != '/' || path.size() <= base.size() + 1 ||
        path.compare(0, base.size(), base) != 0 || path[base.size()] != '/')
        return walk.refuse(TransferRefusal::Outside, EXDEV, base);
    Fd start(openHow(AT_FDCWD, base.c_str(), O_PATH | O_DIRECTORY,
                     RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS));
    if (start.get() < 0) return walk.refuseOpen(errno, base, base);
    return walk.run(std::move(start), base, componentsOf(path.substr(base.size() + 1)));
}

std::string TransferRefusal::words() const {
    const bool beneath = scope == TransferFileScope::Beneath;
    switch (kind) {
        case None:
            return path;
        case Invalid:
            return "\"" + path + "\" names no file";
        case Missing:
            return at + " does not exist";
        case Link:
            if (at == path && access == TransferAccess::Write)
                return path + " is a link: an export never writes through one";
            return at + (beneath ? " is a link: a DR plan's file is reached through none"
                                 : " is a link that root did not make in a directory only root "
                                   "may write: root's tools follow no other");
        case TooManyLinks:
            return at + " is reached through too many links";
        case NotDirectory:
            return at + " is no directory";
        case OtherMount:
            return at +
                   " is another file system mounted there: a DR plan's file lies in its "
                   "shared folder's own";
        case Outside:
            return path + " does not lie below " + at;
        case Exists:
            return path + " exists already: an export writes a new file";
        case Directory:
            return at + " is a directory: " +
                   (access == TransferAccess::Read ? "an import reads an export file"
                                                   : "an export writes a file");
        case NotRegular:
            return at + " is no regular file: an import reads an export file";
        case OtherNames:
            return at +
                   " has other names (hard links): an import reads a file that only its "
                   "folder names";
        case OthersWrite:
            return at +
                   " may be written by a user other than root: a destination is reached only "
                   "through directories that only root may write";
        case System:
            return at + ": " + strerror(err);
    }
    return path;
}

bool StartsAsExportFile(int fd) {
    unsigned char raw[kExportHeaderSize];
    if (pread(fd, raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return false;
    const uint32_t type = ExportHeaderDecode(raw).type;
    return type == CMD_DATA_INTEGRITY || type == CMD_VERSION || type == CMD_SNAPSHOT_MANAGE;
}

}  // namespace KestBtrfsReplica
