// Which share a path lies in: the second component of its resolved form,
// "/volumeN/<share>/...", when that names a share of the volume.
#include <libgen.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kest_share.h"
#include "names.h"
#include "storage_error.h"

using namespace KestStorage;

#define ERR(code) KEST_STORAGE_ERR(code, "share_name_path")

namespace {

// The resolved path, or that of its directory and its last component for a
// file not made yet.
bool resolve(const char *path, std::string &out) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) != nullptr) {
        out = resolved;
        return true;
    }
    std::string copy = path;
    std::string base = basename(&copy[0]);
    copy = path;
    if (realpath(dirname(&copy[0]), resolved) == nullptr || !isComponent(base.c_str()))
        return false;
    out = std::string(resolved) + "/" + base;
    return true;
}

}  // namespace

int KESTShareNamePathGet(const char *path, char *name, size_t size) {
    std::string resolved;
    if (path == nullptr || path[0] != '/' || name == nullptr || size == 0) {
        ERR(kErrBadArgument);
        return -1;
    }
    if (!resolve(path, resolved)) {
        ERR(kErrNoShare);
        return -1;
    }
    const size_t volumeEnd = resolved.find('/', 1);
    if (volumeEnd == std::string::npos) {
        ERR(kErrNoShare);
        return -1;
    }
    const std::string volume = resolved.substr(1, volumeEnd - 1);
    const size_t shareEnd = std::min(resolved.find('/', volumeEnd + 1), resolved.size());
    const std::string share = resolved.substr(volumeEnd + 1, shareEnd - volumeEnd - 1);
    PKESTSHARE record = nullptr;
    if (!isVolumeName(volume.c_str()) || !isShareName(share.c_str()) ||
        KESTShareGet(share.c_str(), &record) != 0) {
        ERR(kErrNoShare);
        return -1;
    }
    const bool onVolume = std::string(record->szVolume) == "/" + volume;
    KESTShareFree(record);
    if (!onVolume) {
        ERR(kErrNoShare);
        return -1;
    }
    if (share.size() >= size) {
        ERR(kErrBadArgument);
        return -1;
    }
    memcpy(name, share.c_str(), share.size() + 1);
    return 0;
}
