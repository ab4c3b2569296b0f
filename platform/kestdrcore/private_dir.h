// Directories that root keeps its caches and locks in, under places where
// other users may create files too (/tmp, /run/lock).
#pragma once

#include <string>

namespace KestDRCore {

// Opens the directory at an absolute path, creating missing parts with mode
// 0700, and answers its descriptor (O_DIRECTORY, close-on-exec) or -1. Every
// part must be a real directory (no symbolic link) owned by root or by this
// process's user, and writable by others only when sticky (like /tmp); the
// directory itself must belong to this process's user and is made private.
int OpenPrivateDir(const std::string &path);

// True when name can be one file name inside such a directory.
bool IsPlainName(const std::string &name);

}  // namespace KestDRCore
