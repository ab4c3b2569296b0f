/*
 * Tests whether a path is a directory and creates one together with its missing parents.
 */
#include "state_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "engine_log.h"

namespace KestBtrfsReplica {

bool isDirectory(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeStateDirectory(const std::string &path) {
    if (path.empty() || path[0] != '/') {
        errno = EINVAL;
        ENGINE_SET_ERR(kCoreErrMkdir);
        return false;
    }
    if (isDirectory(path)) return true;
    // Walk down from the root, making what is missing.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        // For "/a/b" the prefixes are "/a" and, once end is npos, the whole path; a prefix that
        // ends in '/' comes from a doubled or trailing slash and is skipped.
        const std::string prefix = path.substr(0, end);
        if (!prefix.empty() && prefix.back() != '/' && mkdir(prefix.c_str(), 0777) != 0 &&
            errno != EEXIST) {
            ENGINE_SET_ERR(kCoreErrMkdir);
            return false;
        }
        if (end == std::string::npos) break;
    }
    // mkdir also gives EEXIST for a plain file, so only this last test proves a directory.
    if (isDirectory(path)) return true;
    errno = ENOTDIR;
    ENGINE_SET_ERR(kCoreErrMkdir);
    return false;
}

}  // namespace KestBtrfsReplica
