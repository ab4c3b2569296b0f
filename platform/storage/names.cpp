#include "names.h"

#include <cstring>
#include <regex>
#include <vector>

#include "mount_table.h"

namespace KestStorage {

bool isComponent(const char *name) {
    return name != nullptr && *name != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           strchr(name, '/') == nullptr && strlen(name) < 256;
}

bool isShareName(const char *name) { return isComponent(name) && name[0] != '.' && name[0] != '@'; }

bool isVolumeName(const char *name) {
    static const std::regex volume("volume[0-9]{1,9}");
    return name != nullptr && std::regex_match(name, volume);
}

std::string mountedVolume(const char *name) {
    if (!isVolumeName(name)) return "";
    const std::string point = std::string("/") + name;
    std::vector<Mount> mounts;
    if (!readMounts(mounts)) return "";
    for (const Mount &m : mounts)
        if (m.point == point) return point;
    return "";
}

}  // namespace KestStorage
