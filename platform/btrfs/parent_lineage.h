// Whether a send may use its parent. An incremental stream is the kernel's
// diff of the two trees, which takes inodes of equal number and generation
// for one and the same inode. That holds only when the parent shares the
// subvolume's lineage: between unrelated trees (a volume's own snapshot
// against a copy received from a peer) two different inodes made in one
// transaction match, and the stream turns the one into the other.
#pragma once

#include <string>
#include <vector>

namespace TidewellBtrfs {

enum class ParentLineage {
    Shared,     // an ancestor of the subvolume, or a plain snapshot of one
    Unrelated,  // both on one file system, and neither
    Unknown,    // unreadable, another file system, or no sources to tell by: stock send decides
};

ParentLineage parentLineage(const std::string &subvolume, const std::string &parent);

// Keeps a parent that shares the subvolume's lineage, or whose lineage
// cannot be told. An unrelated one gives way to the newest clone source that
// shares the lineage (it stays a clone source: its extents are the same on
// both sides); with none, the subvolume goes whole and the clone sources go
// with the parent (given clone sources, stock send insists on finding a
// parent among them). True when the parent changed.
bool chooseRelatedParent(const std::string &subvolume, std::string &parent,
                         std::vector<std::string> &clones);

}  // namespace TidewellBtrfs
