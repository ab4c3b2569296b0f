// Finds a subvolume of the file system being received into by UUID: first a
// subvolume received from it (received UUID and send transid), then the
// original itself (UUID and current transid), as an incremental stream or a
// clone names its source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"
#include "unique_fd.h"

namespace TidewellBtrfs {

class SubvolumeFinder {
public:
    // fsFd: any directory on the file system.
    explicit SubvolumeFinder(int fsFd) : fsFd_(fsFd) {}

    // Opens the subvolume's root directory, read-only.
    bool open(const uint8_t uuid[16], uint64_t transid, UniqueFd &out, Failure &failure);

private:
    // Where the file system's subvolume path can be reached through a mount.
    bool mountedPathOf(const std::string &subvolumePath, std::string &out) const;

    int fsFd_;
};

// Splits one line of /proc/self/mountinfo into mount root, mount point and
// file system type (octal escapes undone); false for a malformed line.
bool parseMountInfoLine(const std::string &line, std::string &root, std::string &mountPoint,
                        std::string &fsType);

}  // namespace TidewellBtrfs
