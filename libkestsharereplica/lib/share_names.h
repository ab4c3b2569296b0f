// Checks on names and paths that come from a peer or a caller before they
// reach the storage layer.
#pragma once

#include <string>

namespace KestShareReplica {

// One path component that begins with neither "." nor "@", shorter than 256
// bytes.
bool isShareName(const std::string &name);
// One path component: not empty, ".", "..", no "/" and no NUL.
bool isSnapshotName(const std::string &name);
// "/volumeN" and the mount point of a volume of this unit.
bool isLocalVolume(const std::string &path);

}  // namespace KestShareReplica
