#include "parent_lineage.h"

#include <btrfsutil.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace TidewellBtrfs {

namespace {

using Uuid = std::array<uint8_t, 16>;

constexpr uint64_t kTopLevel = 5;

Uuid uuidOf(const uint8_t bytes[16]) {
    Uuid out;
    std::memcpy(out.data(), bytes, out.size());
    return out;
}

bool isNull(const Uuid &uuid) {
    for (uint8_t b : uuid)
        if (b != 0) return false;
    return true;
}

// Every subvolume of the file system holding path: its UUID and the UUID of
// the subvolume it is a snapshot of (null for none).
bool snapshotSources(const std::string &path, std::map<Uuid, Uuid> &out) {
    struct btrfs_util_subvolume_iterator *iterator = nullptr;
    if (btrfs_util_create_subvolume_iterator(path.c_str(), kTopLevel, 0, &iterator) !=
        BTRFS_UTIL_OK)
        return false;
    enum btrfs_util_error error;
    for (;;) {
        char *name = nullptr;
        struct btrfs_util_subvolume_info info;
        if ((error = btrfs_util_subvolume_iterator_next_info(iterator, &name, &info)) !=
            BTRFS_UTIL_OK)
            break;
        std::free(name);
        out[uuidOf(info.uuid)] = uuidOf(info.parent_uuid);
    }
    btrfs_util_destroy_subvolume_iterator(iterator);
    return error == BTRFS_UTIL_ERROR_STOP_ITERATION;
}

}  // namespace

ParentLineage parentLineage(const std::string &subvolume, const std::string &parent) {
    struct btrfs_util_subvolume_info sent, base;
    std::map<Uuid, Uuid> sources;
    if (btrfs_util_is_subvolume(subvolume.c_str()) != BTRFS_UTIL_OK ||
        btrfs_util_is_subvolume(parent.c_str()) != BTRFS_UTIL_OK ||
        btrfs_util_subvolume_info(subvolume.c_str(), 0, &sent) != BTRFS_UTIL_OK ||
        btrfs_util_subvolume_info(parent.c_str(), 0, &base) != BTRFS_UTIL_OK ||
        !snapshotSources(subvolume, sources) || sources.count(uuidOf(base.uuid)) == 0)
        return ParentLineage::Unknown;
    // The subvolume's ancestors, as far as the file system still holds them.
    std::set<Uuid> ancestors;
    for (Uuid at = uuidOf(sent.parent_uuid); !isNull(at) && ancestors.insert(at).second;) {
        auto found = sources.find(at);
        if (found == sources.end()) break;
        at = found->second;
    }
    if (ancestors.count(uuidOf(base.uuid))) return ParentLineage::Shared;
    // A snapshot of an ancestor holds that ancestor's inodes as they were. A
    // received copy does not count: it was written after it was made.
    const Uuid baseSource = uuidOf(base.parent_uuid);
    const bool received = !isNull(uuidOf(base.received_uuid));
    if (!isNull(baseSource) && !received && ancestors.count(baseSource))
        return ParentLineage::Shared;
    // Snapshots of a top level that has no UUID (older file systems) name no
    // source at all: they cannot be told from unrelated subvolumes.
    if (isNull(baseSource) && ancestors.empty() && !received) return ParentLineage::Unknown;
    return ParentLineage::Unrelated;
}

bool chooseRelatedParent(const std::string &subvolume, std::string &parent,
                         std::vector<std::string> &clones) {
    if (parent.empty() || parentLineage(subvolume, parent) != ParentLineage::Unrelated)
        return false;
    std::string newest;
    uint64_t newestTransid = 0;
    for (const std::string &clone : clones) {
        struct btrfs_util_subvolume_info info;
        if (clone == parent || parentLineage(subvolume, clone) != ParentLineage::Shared ||
            btrfs_util_subvolume_info(clone.c_str(), 0, &info) != BTRFS_UTIL_OK)
            continue;
        if (newest.empty() || info.ctransid > newestTransid) {
            newest = clone;
            newestTransid = info.ctransid;
        }
    }
    if (newest.empty()) {
        parent.clear();
        clones.clear();
        return true;
    }
    for (std::string &clone : clones)
        if (clone == newest) clone = parent;
    parent = newest;
    return true;
}

}  // namespace TidewellBtrfs
