#include "state/state_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "state/engine_log.h"

namespace KestBtrfsReplica {

namespace {

constexpr mode_t kOpenMode = 0777;  // under the umask
constexpr mode_t kPrivateMode = 0700;

// Makes path and its missing parents: the parents with kOpenMode, path
// itself with mode.
bool makeDirectoryChain(std::string path, mode_t mode) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        ENGINE_SET_ERR(kCoreErrMkdir);
        return false;
    }
    if (isDirectory(path)) return true;
    // Walk down from the root, making what is missing.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        const mode_t made = end == std::string::npos ? mode : kOpenMode;
        if (prefix.back() != '/' && mkdir(prefix.c_str(), made) != 0 && errno != EEXIST) {
            ENGINE_SET_ERR(kCoreErrMkdir);
            return false;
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
