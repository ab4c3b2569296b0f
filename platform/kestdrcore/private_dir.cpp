/*
 * Walks an absolute path from "/" one part at a time, creating, opening and checking each part
 * relative to the descriptor of its parent. Renaming a directory higher up therefore can't
 * redirect a later step. The caller owns the returned descriptor and must close it.
 */
#include "private_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace KestDRCore {

namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b".
std::vector<std::string> splitPath(const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool trusted(const struct stat &st, bool last) {
    if (!S_ISDIR(st.st_mode)) return false;
    if (last) return st.st_uid == geteuid();
    if (st.st_uid != 0 && st.st_uid != geteuid()) return false;
    // In a sticky directory other users can't rename or delete entries they don't own, so mode
    // 01777 passes where 0777 fails.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

}  // namespace

bool IsPlainName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

int OpenPrivateDir(const std::string &path) {
    if (path.empty() || path[0] != '/') return -1;
    const std::vector<std::string> parts = splitPath(path);
    int fd = open("/", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    for (size_t i = 0; fd >= 0 && i < parts.size(); ++i) {
        const bool last = (i + 1 == parts.size());
        if (!IsPlainName(parts[i])) {
            close(fd);
            return -1;
        }
        // EEXIST is no failure here, because the open and fstat below judge whatever already has
        // that name.
        if (mkdirat(fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
            close(fd);
            return -1;
        }
        int next = openat(fd, parts[i].c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        close(fd);
        fd = next;
        struct stat st;
        if (fd >= 0 && (fstat(fd, &st) != 0 || !trusted(st, last))) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0 && last && (st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) {
            close(fd);
            fd = -1;
        }
    }
    return fd;
}

}  // namespace KestDRCore
