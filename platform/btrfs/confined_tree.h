// File operations on the subvolume being received, with every path from the
// stream confined to it: relative paths only, no "." or ".." components,
// directories resolved beneath the root without following any symlink or
// crossing a mount, and the last component never followed either.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "failure.h"
#include "unique_fd.h"

namespace TidewellBtrfs {

// A relative path of non-empty components other than "." and ".."; the
// empty path names the root itself where `allowRoot` is set.
bool isConfinedPath(std::string_view path, bool allowRoot);
// One path component fit to name a subvolume.
bool isPlainName(std::string_view name);

class ConfinedTree {
public:
    enum class NodeKind { File, Directory, Device, Fifo, Socket, Symlink };

    explicit ConfinedTree(int rootFd) : root_(rootFd) {}

    bool make(std::string_view path, NodeKind kind, mode_t mode, dev_t device,
              std::string_view target, Failure &failure) const;
    bool rename(std::string_view from, std::string_view to, Failure &failure) const;
    bool link(std::string_view existing, std::string_view newPath, Failure &failure) const;
    bool unlink(std::string_view path, Failure &failure) const;
    bool rmdir(std::string_view path, Failure &failure) const;
    bool setXattr(std::string_view path, const std::string &name, const void *value, size_t size,
                  Failure &failure) const;
    bool removeXattr(std::string_view path, const std::string &name, Failure &failure) const;
    bool chmod(std::string_view path, mode_t mode, Failure &failure) const;
    // Keeps a file capability across the owner change, which drops it.
    bool chown(std::string_view path, uid_t uid, gid_t gid, Failure &failure) const;
    bool utimes(std::string_view path, const struct timespec &atime, const struct timespec &mtime,
                Failure &failure) const;
    // Opens a regular file only: devices, fifos and links are refused before
    // they are opened.
    bool openFile(std::string_view path, int flags, UniqueFd &out, Failure &failure) const;

private:
    struct Location {
        UniqueFd owned;  // the parent when it is not the root
        int dir = -1;
        std::string name;
    };
    bool locate(std::string_view path, bool allowRoot, Location &where, Failure &failure) const;

    int root_;
};

}  // namespace TidewellBtrfs
