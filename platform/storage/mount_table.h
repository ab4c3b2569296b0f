// The calling process's mount table, read from /proc/self/mountinfo.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace KestStorage {

struct Mount {
    std::string point;   // mount point, escapes decoded
    std::string fsType;  // file-system type name, such as "btrfs"
};

// Every mount of the calling process, in table order; false when the table
// cannot be read.
bool readMounts(std::vector<Mount> &mounts);

// The mount table as this thread sees it: the one a MountTableHold of the
// thread keeps, else read afresh. nullptr when it cannot be read.
std::shared_ptr<const std::vector<Mount>> currentMounts();

// The absolute, normalised form of path: resolved through realpath when it
// exists, else with "//", "." and ".." folded as text. Empty for a relative or
// empty path.
std::string normalisePath(const std::string &path);

// true when path equals dir or lies below it (both normalised).
bool isAtOrBelow(const std::string &path, const std::string &dir);

// The mount in mounts whose point is the longest one at or above path;
// nullptr when none (path normalised).
const Mount *mountHolding(const std::vector<Mount> &mounts, const std::string &path);

}  // namespace KestStorage
