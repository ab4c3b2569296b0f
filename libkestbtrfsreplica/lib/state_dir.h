// Directories of the engine's state files.
#pragma once

#include <string>

namespace KestBtrfsReplica {

// Makes sure path is a directory, creating it and any missing parent with
// mode 0777 (under the umask); a directory made meanwhile by another process
// counts. On failure errno tells why and the core library's error record
// holds 0x3C00.
bool makeStateDirectory(const std::string &path);

}  // namespace KestBtrfsReplica
