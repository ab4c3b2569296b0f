// What the engine's state tests ask of a file: whether it is there, its mode.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace TidewellTest {

inline bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The permission bits, 0 when there is no such file.
inline mode_t modeOf(const std::string &path) {
    struct stat st = {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace TidewellTest
