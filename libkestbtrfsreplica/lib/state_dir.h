// Directories of the engine's state files.
#pragma once

#include <string>

namespace KestBtrfsReplica {

// true when path is a directory (symbolic links followed). It stands where
// the core library's directory test WLIBCFileCheckDir belongs, which the core
// library does not offer yet.
bool isDirectory(const std::string &path);

// Makes sure path is a directory, creating it and any missing parent with
// mode 0777 (under the umask); a directory made meanwhile by another process
// counts. On failure errno tells why and the core library's error record
// holds 0x3C00.
bool makeStateDirectory(const std::string &path);

}  // namespace KestBtrfsReplica
