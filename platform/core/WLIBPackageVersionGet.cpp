/*
 * Reads a package's version from its INFO file into the caller's buffer and returns 0, or -1 on
 * failure.
 */
#include <cstring>
#include <fstream>
#include <string>

#include "kestcore/platform_package.h"

int WLIBPackageVersionGet(const char *package, char *buf, size_t size) {
    if (package == nullptr || buf == nullptr || size == 0 || strchr(package, '/') != nullptr ||
        package[0] == '\0' || package[0] == '.')
        return -1;
    std::ifstream in(std::string("/var/packages/") + package + "/INFO");
    const std::string key = "version=\"";
    std::string line;
    while (std::getline(in, line)) {
        // The length test keeps the opening quote from passing as the closing one. For
        // version="1.2-3" the value is 15 - 9 - 1 = 5 characters.
        if (line.compare(0, key.size(), key) != 0 || line.size() < key.size() + 1 ||
            line.back() != '"')
            continue;
        const std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // Never cut short: 5 characters need a buffer of 6.
        if (value.size() >= size) return -1;
        memcpy(buf, value.c_str(), value.size() + 1);
        return 0;
    }
    return -1;
}
