#include <btrfsutil.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kest_share_snapshot.h"
#include "kestcore/proc.h"
#include "storage_error.h"

namespace {

// The platform btrfs tool, which knows the size-estimate subcommand.
const char kBtrfsTool[] = "/sbin/btrfs";

struct Uuids {
    uint8_t self[16];
    uint8_t origin[16];  // the subvolume it was snapshotted from; zero when none
};

bool uuidsOf(const char *path, Uuids &uuids) {
    struct btrfs_util_subvolume_info info;
    if (btrfs_util_subvolume_info(path, 0, &info) != BTRFS_UTIL_OK) return false;
    memcpy(uuids.self, info.uuid, sizeof uuids.self);
    memcpy(uuids.origin, info.parent_uuid, sizeof uuids.origin);
    return true;
}

bool isZero(const uint8_t uuid[16]) {
    for (int i = 0; i < 16; ++i)
        if (uuid[i] != 0) return false;
    return true;
}

// Without a parent, a send picks one among the clone sources (and the
// snapshots sent before): the snapshot's origin itself or a sibling made from
// the same origin. It fails when there is none, as for a share restored from
// a received snapshot, whose snapshots share no origin with it.
bool sendFindsParent(const std::vector<std::string> &snaps,
                     const std::vector<std::string> &clones) {
    std::vector<Uuids> candidates;
    for (const std::string &clone : clones) {
        Uuids uuids;
        if (uuidsOf(clone.c_str(), uuids)) candidates.push_back(uuids);
    }
    for (const std::string &snap : snaps) {
        Uuids uuids;
        if (!uuidsOf(snap.c_str(), uuids) || isZero(uuids.origin)) return false;
        bool found = false;
        for (const Uuids &c : candidates)
            found = found || memcmp(c.self, uuids.origin, 16) == 0 ||
                    memcmp(c.origin, uuids.origin, 16) == 0;
        if (!found) return false;
        candidates.push_back(uuids);
    }
    return true;
}

}  // namespace

int KESTShareSnapCalculateTotalSize(WLIBSZLIST *snaps, WLIBSZLIST *clones, const char *parent,
                                    unsigned long long *total, FILE **stream) {
    using namespace KestStorage;
    if (snaps == nullptr || snaps->nItem <= 0 || total == nullptr || stream == nullptr) {
        KEST_STORAGE_ERR(kErrBadArgument, "share_snap_size");
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> snapList, cloneList;
    for (int i = 0; i < snaps->nItem; ++i) snapList.push_back(WLIBCSzListGet(snaps, i));
    for (int i = 0; clones != nullptr && i < clones->nItem; ++i)
        cloneList.push_back(WLIBCSzListGet(clones, i));
    std::string parentPath = parent != nullptr ? parent : "";
    // Callers list the would-be parent first among the clone sources.
    if (parentPath.empty() && !cloneList.empty() && !sendFindsParent(snapList, cloneList))
        parentPath = cloneList.front();
    std::vector<std::string> args = {kBtrfsTool, "send-size"};
    if (!parentPath.empty()) {
        args.push_back("-p");
        args.push_back(parentPath);
    }
    for (const std::string &clone : cloneList) {
        args.push_back("-c");
        args.push_back(clone);
    }
    args.insert(args.end(), snapList.begin(), snapList.end());
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    *total = 0;
    *stream = WLIBCPopenv(kBtrfsTool, "r", argv.data());
    return *stream == nullptr ? -1 : 0;
}
