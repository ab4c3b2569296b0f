// The kernel's mount table "/proc/mounts", one parsed line at a time.
#pragma once

#include <functional>

namespace kestcore {

// The fields of one mount-table line, escapes (\040 and the like) decoded.
struct MountLine {
    const char *device;
    const char *point;
    const char *type;
    const char *options;
};

// Read-only when the options start with "ro" or mention "corrupt".
bool mountIsReadOnly(const MountLine &m);

// Hands every well-formed line of the mount table to visit, which answers
// false to stop. Lines longer than the 4096-byte line buffer of the table's
// readers are skipped whole. false when the table cannot be opened (errno set).
bool forEachMount(const std::function<bool(const MountLine &m)> &visit);

}  // namespace kestcore
