/*
 * Carries out each change to the received tree relative to a directory descriptor instead of a
 * full path. Every operation first calls locate, which checks the text of the path, opens the
 * parent beneath the root and gives back that descriptor with the last name; the system call then
 * acts on the pair. The kernel's resolve rules cover the parent directories, while the last name
 * depends on the no-follow behaviour or the stat of each operation. The root descriptor is
 * borrowed and must stay open while the tree is in use.
 */
#include "confined_tree.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace TidewellBtrfs {

namespace {

constexpr char kCapabilityXattr[] = "security.capability";

bool failErrno(Failure &failure, const char *what, std::string_view path) {
    // Saved first, since building the message may change errno.
    int error = errno;
    return fail(failure, error,
                std::string(what) + " \"" + std::string(path) + "\": " + std::strerror(error));
}

int openBeneath(int root, const std::string &path, uint64_t flags) {
    struct open_how how {};
    how.flags = flags | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, root, path.c_str(), &how, sizeof(how)));
}

}  // namespace

bool isConfinedPath(std::string_view path, bool allowRoot) {
    if (path.empty()) return allowRoot;
    // PATH_MAX counts the ending NUL, so a path of exactly that length is already too long.
    if (path.size() >= PATH_MAX || path.front() == '/') return false;
    // c_str() would end at an embedded NUL, and the system call would then see a different path
    // from the one checked here.
    if (path.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    // The bound is inclusive so that a trailing slash is refused: for "a/" the second round starts
    // at 2, equal to the size, and finds an empty part. For "a/b" start goes 0, 2, 4 and the loop
    // ends.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == ".." || part.size() > NAME_MAX) return false;
        start = slash + 1;
    }
    return true;
}

bool isPlainName(std::string_view name) {
    return isConfinedPath(name, false) && name.find('/') == std::string_view::npos;
}

bool ConfinedTree::locate(std::string_view path, bool allowRoot, Location &where,
                          Failure &failure) const {
    if (!isConfinedPath(path, allowRoot))
        return fail(failure, 0,
                    "path leaves the received subvolume: \"" + std::string(path) + "\"");
    // An empty path gets here only where allowRoot let it through; the name "." then makes the
    // system calls act on the root itself.
    if (path.empty()) {
        where.dir = root_;
        where.name = ".";
        return true;
    }
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        where.dir = root_;
        where.name = std::string(path);
        return true;
    }
    // "a/b/c" is split into parent "a/b" and name "c". Only the parent is resolved here; the name
    // is left to the caller's system call.
    std::string parent(path.substr(0, slash));
    // O_PATH gives a handle that the *at calls and fchdir accept, without needing read permission
    // on the directory.
    int fd = openBeneath(root_, parent, O_PATH | O_DIRECTORY);
    if (fd < 0) return failErrno(failure, "cannot open directory", parent);
    where.owned.reset(fd);
    where.dir = fd;
    where.name = std::string(path.substr(slash + 1));
    return true;
}

// Only Device uses mode and device, and only Symlink uses target. A name that already exists fails
// with EEXIST for every kind, so nothing is replaced.
bool ConfinedTree::make(std::string_view path, NodeKind kind, mode_t mode, dev_t device,
                        std::string_view target, Failure &failure) const {
    Location at;
    if (!locate(path, false, at, failure)) return false;
    int rc = -1;
    switch (kind) {
        case NodeKind::File:
            // Private until the stream sets the final mode.
            rc = openat(at.dir, at.name.c_str(),
                        O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (rc >= 0) close(rc);
            break;
        case NodeKind::Directory:
            rc = mkdirat(at.dir, at.name.c_str(), 0700);
            break;
        case NodeKind::Device:
            if (!S_ISCHR(mode) && !S_ISBLK(mode)) {
                // rc is still -1, so the shared return below reports this errno as a failed
                // creation.
                errno = EINVAL;
                break;
            }
            // Only the type bits of mode are used; its permission bits have no effect here.
            rc = mknodat(at.dir, at.name.c_str(), (mode & S_IFMT) | 0600, device);
            break;
        case NodeKind::Fifo:
            rc = mknodat(at.dir, at.name.c_str(), S_IFIFO | 0600, 0);
            break;
        case NodeKind::Socket:
            rc = mknodat(at.dir, at.name.c_str(), S_IFSOCK | 0600, 0);
            break;
        case NodeKind::Symlink:
            // The target is content only: nothing here ever resolves it.
            rc = symlinkat(std::string(target).c_str(), at.dir, at.name.c_str());
            break;
    }
    return rc >= 0 || failErrno(failure, "cannot create", path);
}

bool ConfinedTree::rename(std::string_view from, std::string_view to, Failure &failure) const {
    Location a, b;
    if (!locate(from, false, a, failure) || !locate(to, false, b, failure)) return false;
    if (renameat(a.dir, a.name.c_str(), b.dir, b.name.c_str()) < 0)
        return failErrno(failure, "cannot rename", from);
    return true;
}

bool ConfinedTree::link(std::string_view existing, std::string_view newPath,
                        Failure &failure) const {
    Location a, b;
    if (!locate(existing, false, a, failure) || !locate(newPath, false, b, failure)) return false;
    // With flags 0, an existing name that is a symlink is linked itself, not its target.
    if (linkat(a.dir, a.name.c_str(), b.dir, b.name.c_str(), 0) < 0)
        return failErrno(failure, "cannot link", newPath);
    return true;
}

bool ConfinedTree::unlink(std::string_view path, Failure &failure) const {
    Location at;
    if (!locate(path, false, at, failure)) return false;
    return unlinkat(at.dir, at.name.c_str(), 0) == 0 || failErrno(failure, "cannot unlink", path);
}

bool ConfinedTree::rmdir(std::string_view path, Failure &failure) const {
    Location at;
    if (!locate(path, false, at, failure)) return false;
    return unlinkat(at.dir, at.name.c_str(), AT_REMOVEDIR) == 0 ||
           failErrno(failure, "cannot remove directory", path);
}

// An empty path sets the attribute on the root. fchdir moves the working directory of the whole
// process and nothing here moves it back, so other code must not count on relative paths
// afterwards.
bool ConfinedTree::setXattr(std::string_view path, const std::string &name, const void *value,
                            size_t size, Failure &failure) const {
    Location at;
    if (!locate(path, true, at, failure)) return false;
    // The l*xattr calls take no directory: work from the confined parent.
    if (fchdir(at.dir) < 0) return failErrno(failure, "cannot enter directory of", path);
    return lsetxattr(at.name.c_str(), name.c_str(), value, size, 0) == 0 ||
           failErrno(failure, "cannot set xattr on", path);
}

bool ConfinedTree::removeXattr(std::string_view path, const std::string &name,
                               Failure &failure) const {
    Location at;
    if (!locate(path, true, at, failure)) return false;
    if (fchdir(at.dir) < 0) return failErrno(failure, "cannot enter directory of", path);
    return lremovexattr(at.name.c_str(), name.c_str()) == 0 ||
           failErrno(failure, "cannot remove xattr from", path);
}

bool ConfinedTree::chmod(std::string_view path, mode_t mode, Failure &failure) const {
    Location at;
    if (!locate(path, true, at, failure)) return false;
    struct stat st;
    if (fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0)
        return failErrno(failure, "cannot stat", path);
    // fchmodat follows a symlink; a stream never changes the mode of one.
    if (S_ISLNK(st.st_mode))
        return fail(failure, 0, "chmod of a symlink: \"" + std::string(path) + "\"");
    // The mask drops the type bits and keeps setuid, setgid and sticky: 0100644 becomes 0644.
    return fchmodat(at.dir, at.name.c_str(), mode & 07777, 0) == 0 ||
           failErrno(failure, "cannot chmod", path);
}

bool ConfinedTree::chown(std::string_view path, uid_t uid, gid_t gid, Failure &failure) const {
    Location at;
    if (!locate(path, true, at, failure)) return false;
    if (fchdir(at.dir) < 0) return failErrno(failure, "cannot enter directory of", path);
    char capability[64];
    // Has to be read before the owner changes, as it is gone afterwards. A file without a
    // capability gives -1, and the restore below is skipped.
    ssize_t capabilitySize =
        lgetxattr(at.name.c_str(), kCapabilityXattr, capability, sizeof(capability));
    if (fchownat(at.dir, at.name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) < 0)
        return failErrno(failure, "cannot chown", path);
    if (capabilitySize > 0 && lsetxattr(at.name.c_str(), kCapabilityXattr, capability,
                                        static_cast<size_t>(capabilitySize), 0) < 0)
        return failErrno(failure, "cannot restore the capability of", path);
    return true;
}

bool ConfinedTree::utimes(std::string_view path, const struct timespec &atime,
                          const struct timespec &mtime, Failure &failure) const {
    Location at;
    if (!locate(path, true, at, failure)) return false;
    struct timespec times[2] = {atime, mtime};
    return utimensat(at.dir, at.name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 ||
           failErrno(failure, "cannot set times of", path);
}

bool ConfinedTree::openFile(std::string_view path, int flags, UniqueFd &out,
                            Failure &failure) const {
    Location at;
    if (!locate(path, false, at, failure)) return false;
    struct stat st;
    // The type is checked before the open because opening a fifo can block and opening a device
    // can have side effects.
    if (fstatat(at.dir, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0)
        return failErrno(failure, "cannot stat", path);
    if (!S_ISREG(st.st_mode))
        return fail(failure, 0, "not a regular file: \"" + std::string(path) + "\"");
    // O_NOFOLLOW makes the open fail if the last name is a symlink. The caller's out is replaced
    // only on success.
    int fd = openat(at.dir, at.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failErrno(failure, "cannot open", path);
    out.reset(fd);
    return true;
}

}  // namespace TidewellBtrfs
