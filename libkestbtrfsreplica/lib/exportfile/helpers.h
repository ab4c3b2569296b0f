// Subvolume and name helpers shared by the record classes.
#pragma once

#include <string>

namespace KestBtrfsReplica {

// The base name of a path (its first 4095 characters); false when empty.
bool getSnapNameFromPath(const std::string &path, std::string &name);

// A name read from an export file may only name an entry of a directory:
// 1 to 255 bytes, no "/", not "." or "..".
bool isValidSnapName(const std::string &name);

// Whether dir/name is the snapshot with this received UUID: 1 it is; 0 the
// path does not exist; -1 something else is there (another snapshot, no
// subvolume, or a subvolume whose information cannot be read).
int checkSnapshotExistWithRuuid(const std::string &dir, const std::string &name,
                                const std::string &ruuid);

// The "ruuid" of the subvolume at path, from the snapshot library.
bool getSnapshotRuuid(const std::string &path, std::string &ruuid);

}  // namespace KestBtrfsReplica
