#include "kestbtrfsreplica/transfer_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace KestBtrfsReplica {

namespace {

// dir opened with O_PATH through no link at all (also no /proc magic link).
int openWithoutLinks(const std::string &dir) {
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof(how)));
}

}  // namespace

int OpenTransferDir(const std::string &path, TransferFileScope scope, std::string &name) {
    const size_t slash = path.rfind('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    if (dir.empty()) dir = "/";
    const bool absolute = !path.empty() && path[0] == '/';
    if (name.empty() || name == "." || name == ".." || path.find('\0') != std::string::npos ||
        (scope == TransferFileScope::NoLinks && !absolute)) {
        errno = EINVAL;
        return -1;
    }
    if (scope == TransferFileScope::NoLinks) return openWithoutLinks(dir);
    return open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int OpenTransferInput(const std::string &path, TransferFileScope scope) {
    int fd = -1;
    if (scope == TransferFileScope::AnyPath) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    } else {
        std::string name;
        const int dir = OpenTransferDir(path, scope, name);
        if (dir < 0) return -1;
        fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_LARGEFILE);
        const int err = errno;
        close(dir);
        errno = err;
    }
    struct stat64 st;
    if (fd >= 0 && (fstat64(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace KestBtrfsReplica
