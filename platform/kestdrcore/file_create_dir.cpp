/*
 * Creates a directory path from the top down, one mkdir per prefix.
 */
#include <errno.h>
#include <sys/stat.h>

#include "kestdrcore/file.h"

namespace KestDRCore {
namespace File {

namespace {

bool isDir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool CreateDir(const std::string &path, mode_t mode) {
    if (path.empty()) return false;
    // Searching from index 1 skips a root slash: "/a/b" gives "/a", then "/a/b" once find returns
    // npos.
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string part = path.substr(0, pos);
        if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), mode) != 0 &&
            errno != EEXIST) {
            return false;
        }
        if (pos == std::string::npos) break;
    }
    // EEXIST also comes from a plain file, so the final type decides.
    return isDir(path);
}

}  // namespace File
}  // namespace KestDRCore
