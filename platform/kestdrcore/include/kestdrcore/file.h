#pragma once

#include <sys/types.h>

#include <string>

namespace KestDRCore {
namespace File {

// Creates the directory and any missing parents with the given mode; true
// when the path is a directory afterwards (also when it was one before).
bool CreateDir(const std::string &path, mode_t mode);

}  // namespace File
}  // namespace KestDRCore
