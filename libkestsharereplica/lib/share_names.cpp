/*
 * Decides by text alone whether a name can be a single path component, and for volumes also asks
 * the volume library.
 */
#include "share_names.h"

#include <cctype>

#include "kest_volume.h"

namespace KestShareReplica {

bool isSnapshotName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool isShareName(const std::string &name) {
    return isSnapshotName(name) && name.size() < 256 && name[0] != '.' && name[0] != '@';
}

bool isLocalVolume(const std::string &path) {
    const std::string prefix = "/volume";
    // "/volume" alone is refused for want of a number; "/volume12" passes on to the digit check.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < path.size(); ++i)
        if (!isdigit(static_cast<unsigned char>(path[i]))) return false;
    char volume[KEST_VOLUME_PATH_SIZE] = {};
    // The parsed volume must equal the whole input.
    return VolumePathParseEx(path.c_str(), volume) == 0 && path == volume;
}

}  // namespace KestShareReplica
