#include "kestbtrfsreplica/transfer_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "exportfile/def.h"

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
    // Opened without blocking: a pipe without a writer (or a device) must not
    // hold the caller; only a regular file is read, and blocking again.
    const int flags = O_RDONLY | O_CLOEXEC | O_LARGEFILE | O_NONBLOCK;
    int fd = -1;
    if (scope == TransferFileScope::AnyPath) {
        fd = open(path.c_str(), flags);
    } else {
        std::string name;
        const int dir = OpenTransferDir(path, scope, name);
        if (dir < 0) return -1;
        fd = openat(dir, name.c_str(), flags | O_NOFOLLOW);
        const int err = errno;
        close(dir);
        errno = err;
    }
    if (fd < 0) return -1;
    struct stat64 st;
    if (fstat64(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool StartsAsExportFile(int fd) {
    unsigned char raw[kExportHeaderSize];
    if (pread(fd, raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) return false;
    const uint32_t type = ExportHeaderDecode(raw).type;
    return type == CMD_DATA_INTEGRITY || type == CMD_VERSION || type == CMD_SNAPSHOT_MANAGE;
}

}  // namespace KestBtrfsReplica
