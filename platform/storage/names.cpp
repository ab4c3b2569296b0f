/*
 * Share names pass through a chain of ever stricter text checks, while volume names have a pattern
 * of their own, tested before the mount table is consulted.
 */
#include "names.h"

#include <cstring>
#include <vector>

#include "mount_table.h"

namespace KestStorage {

bool isComponent(const char *name) {
    return name != nullptr && *name != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
           strchr(name, '/') == nullptr && strlen(name) < 256;
}

bool isShareName(const char *name) { return isComponent(name) && name[0] != '.' && name[0] != '@'; }

bool isNewShareName(const char *name) {
    if (!isShareName(name)) return false;
    // The cast keeps bytes of 0x80 and up, as in UTF-8 names, from counting as negative and so
    // below 0x20 where char is signed.
    for (const char *c = name; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) return false;
    return true;
}

bool isVolumeName(const char *name) {
    // "volume" and one to nine digits: checked by hand, as lookups test
    // every mount of the table with it.
    static const char kPrefix[] = "volume";
    if (name == nullptr || strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
    const char *digits = name + sizeof kPrefix - 1;
    const size_t count = strspn(digits, "0123456789");
    // "volume12" gives count 2 and ends there; "volume1a" stops at the "a" and "volume" gives 0,
    // so both fail.
    return count >= 1 && count <= 9 && digits[count] == '\0';
}

std::string mountedVolume(const char *name) {
    if (!isVolumeName(name)) return "";
    const std::string point = std::string("/") + name;
    const auto mounts = currentMounts();
    if (mounts == nullptr) return "";
    for (const Mount &m : *mounts)
        if (m.point == point) return point;
    return "";
}

}  // namespace KestStorage
