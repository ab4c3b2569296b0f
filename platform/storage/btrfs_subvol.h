// Subvolume work of the storage layer in C++ terms; the exported calls in
// kest_btrfs.h and kest_snapshot.h wrap these.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KestStorage {

// Absolute paths of the subvolumes strictly below dir on the volume mounted at
// volume, nested ones first. false with errno set on failure.
bool listSubvolumesBelow(const std::string &volume, const std::string &dir,
                         std::vector<std::string> &paths);

// Clears the received UUID and transids of the writable subvolume at path.
// Once written to, it is no longer the copy it was received as; left set, its
// read-only snapshots would inherit the UUID and pass for that copy. false
// with errno set on failure.
bool forgetReceivedUuid(const std::string &path);

// A read-only snapshot of src at dst that carries no received UUID: taken of
// a subvolume that has one (a share restored from a received copy, still
// read-only), a read-only snapshot would inherit it and pass for that copy.
// false with errno set and the error record filled on failure.
bool takeOwnReadOnlySnapshot(const std::string &src, const std::string &dst);

// The attributes that KESTSnapFillSubvolInfoWithPath stores, in that order.
bool subvolumeAttributes(const std::string &path,
                         std::vector<std::pair<std::string, std::string>> &attributes);

// Apparent size in bytes of the regular files below path, staying inside the
// subvolume (nested subvolumes are not part of its snapshots). false when the
// tree cannot be walked.
bool apparentSize(const std::string &path, unsigned long long &size);

}  // namespace KestStorage
