/*
 * Describes a btrfs subvolume as text pairs, from what libbtrfsutil reports and from a walk that
 * adds up its file sizes. KESTSnapFillSubvolInfoWithPath gathers both before it touches the
 * caller's hash, so a failure in either leaves the hash unchanged. The walk keeps its sum in one
 * static variable, so two walks must not run at the same time in a process.
 */
#include <btrfsutil.h>
#include <ftw.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "btrfs_subvol.h"
#include "kest_btrfs.h"
#include "kest_snapshot.h"
#include "storage_error.h"

namespace KestStorage {

namespace {

std::string uuidText(const uint8_t uuid[16]) {
    // 32 hex digits, 4 dashes and the terminating NUL make 37.
    char text[37];
    snprintf(text, sizeof text,
             "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid[0],
             uuid[1], uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7], uuid[8], uuid[9],
             uuid[10], uuid[11], uuid[12], uuid[13], uuid[14], uuid[15]);
    return text;
}

bool isNullUuid(const uint8_t uuid[16]) {
    for (int i = 0; i < 16; ++i)
        if (uuid[i] != 0) return false;
    return true;
}

// nftw hands its callback no caller data, so the running sum has to live outside addFileSize.
// apparentSize resets it before each walk.
unsigned long long walkedSize = 0;

int addFileSize(const char *, const struct stat *st, int type, struct FTW *) {
    // Only regular files count, by their length and not by the blocks they occupy: a sparse file
    // of 1 GiB adds 1 GiB.
    if (type == FTW_F && S_ISREG(st->st_mode))
        walkedSize += static_cast<unsigned long long>(st->st_size);
    return 0;
}

}  // namespace

bool apparentSize(const std::string &path, unsigned long long &size) {
    walkedSize = 0;
    // Symbolic links are not followed and other mounted file systems are not entered. On failure
    // size keeps its old value.
    if (nftw(path.c_str(), addFileSize, 32, FTW_PHYS | FTW_MOUNT) != 0) return false;
    size = walkedSize;
    return true;
}

bool subvolumeAttributes(const std::string &path,
                         std::vector<std::pair<std::string, std::string>> &attributes) {
    // libbtrfsutil also accepts a path inside a subvolume and describes the one containing it, so
    // the path is first checked to be a subvolume itself.
    if (KESTBtrfsIsSubVol(path.c_str()) != 1) {
        errno = EINVAL;
        return false;
    }
    struct btrfs_util_subvolume_info info;
    if (btrfs_util_subvolume_info(path.c_str(), 0, &info) != BTRFS_UTIL_OK) return false;
    const bool received = !isNullUuid(info.received_uuid);
    // Replaces whatever the vector held. puuid is empty when there is no parent, while ruuid falls
    // back to the subvolume's own UUID when it was not received, so it is filled in either case.
    attributes = {
        {"id", std::to_string(info.id)},
        {"uuid", uuidText(info.uuid)},
        {"puuid", isNullUuid(info.parent_uuid) ? "" : uuidText(info.parent_uuid)},
        {"ruuid", uuidText(received ? info.received_uuid : info.uuid)},
        {"otime", std::to_string(static_cast<long long>(info.otime.tv_sec))},
        {"readonly", (info.flags & 1ULL) != 0 ? "1" : "0"},
    };
    return true;
}

}  // namespace KestStorage

using namespace KestStorage;

int KESTSnapFillSubvolInfoWithPath(const char *path, WLIBSZHASH **hash) {
    // The path has to be absolute, and the caller supplies a hash that already exists.
    if (path == nullptr || path[0] != '/' || hash == nullptr || *hash == nullptr) {
        KEST_STORAGE_ERR(kErrBadArgument, "snap_info");
        errno = EINVAL;
        return -1;
    }
    std::vector<std::pair<std::string, std::string>> attributes;
    if (!subvolumeAttributes(path, attributes)) {
        KEST_STORAGE_ERR(kErrSystemCall, "snap_info");
        return -1;
    }
    unsigned long long size = 0;
    if (!apparentSize(path, size)) {
        KEST_STORAGE_ERR(kErrStat, "snap_info");
        return -1;
    }
    attributes.emplace_back("snap_size", std::to_string(size));
    for (const auto &a : attributes)
        if (WLIBCSzHashSetValue(hash, a.first.c_str(), a.second.c_str()) < 0) return -1;
    return 0;
}
