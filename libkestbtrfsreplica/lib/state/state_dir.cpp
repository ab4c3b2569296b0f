#include "state/state_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "kestcore/root_own.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

namespace {

constexpr mode_t kOpenMode = 0777;  // under the umask
constexpr mode_t kPrivateMode = 0700;

// Whether users other than root may write the directory dir, as every user
// writes /run/lock: a name in it may be theirs, or a link of theirs, made
// before root first made it.
bool othersWrite(const std::string &dir) {
    struct stat st;
    return stat(dir.c_str(), &st) == 0 &&
           (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0);
}

// Makes dir, whose parent exists, with mode; one that stands counts. In a
// directory others may write, dir must be root's own: anything else there
// gives way to a directory root makes.
bool makeOne(const std::string &dir, const std::string &parent, mode_t mode) {
    if (othersWrite(parent)) return WLIBCRootDirEnsure(dir.c_str(), mode) == 0;
    return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

// Makes path and its missing parents: the parents with kOpenMode, path
// itself with mode.
bool makeDirectoryChain(std::string path, mode_t mode) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        ENGINE_SET_ERR(kCoreErrMkdir);
        return false;
    }
    // Walk down from the root, making what is missing; every directory on
    // the way is looked at, for one that stands may be another user's.
    std::string parent = "/";
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        const mode_t made = end == std::string::npos ? mode : kOpenMode;
        if (prefix.back() != '/') {
            if (!makeOne(prefix, parent, made)) {
                ENGINE_SET_ERR(kCoreErrMkdir);
                return false;
            }
            parent = prefix;
        }
        if (end == std::string::npos) break;
    }
    if (isDirectory(path)) return true;
    errno = ENOTDIR;
    ENGINE_SET_ERR(kCoreErrMkdir);
    return false;
}

}  // namespace

bool isDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeStateDirectory(const std::string &path) { return makeDirectoryChain(path, kOpenMode); }

bool makePrivateDirectory(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
    if (slash != std::string::npos && othersWrite(parent)) {
        if (WLIBCRootDirEnsure(path.c_str(), kPrivateMode) == 0) return true;
        ENGINE_SET_ERR(kCoreErrMkdir);
        return false;
    }
    if (mkdir(path.c_str(), kPrivateMode) == 0 || (errno == EEXIST && isDirectory(path)))
        return true;
    if (errno == EEXIST) errno = ENOTDIR;
    ENGINE_SET_ERR(kCoreErrMkdir);
    return false;
}

bool makePrivateStateDirectory(const std::string &path) {
    return makeDirectoryChain(path, kPrivateMode);
}

}  // namespace KestBtrfsReplica
