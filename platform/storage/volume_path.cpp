/*
 * Finds the volume that a path lies on by normalising the path and searching the current mounts
 * for a volume's mount point at or above it.
 */
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kest_volume.h"
#include "mount_table.h"
#include "storage_error.h"

namespace {

bool isVolumeMountPoint(const std::string &point) {
    // "/volume1" passes; "/volume" alone and "/volume1/data" do not.
    return point.compare(0, 7, "/volume") == 0 && point.size() > 7 &&
           point.find('/', 1) == std::string::npos;
}

}  // namespace

int VolumePathParseEx(const char *path, char *volume) {
    using namespace KestStorage;
    if (path == nullptr || volume == nullptr || path[0] != '/') {
        KEST_STORAGE_ERR(kErrBadArgument, "volume_path");
        errno = EINVAL;
        return -1;
    }
    const auto mounts = currentMounts();
    if (mounts == nullptr) {
        KEST_STORAGE_ERR(kErrOpen, "volume_path");
        return -1;
    }
    const std::string target = normalisePath(path);
    const Mount *found = nullptr;
    // The search does not stop at a match, so the last matching entry in the table wins.
    for (const Mount &m : *mounts)
        if (isVolumeMountPoint(m.point) && isAtOrBelow(target, m.point)) found = &m;
    // The caller's buffer must hold KEST_VOLUME_PATH_SIZE bytes, ending zero included.
    if (found == nullptr || found->point.size() >= KEST_VOLUME_PATH_SIZE) {
        KEST_STORAGE_ERR(kErrBadArgument, "volume_path");
        errno = ENOENT;
        return -1;
    }
    std::memcpy(volume, found->point.c_str(), found->point.size() + 1);
    return 0;
}
