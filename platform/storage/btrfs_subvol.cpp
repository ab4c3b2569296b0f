/*
 * Wraps libbtrfsutil and one btrfs ioctl to recognise, list, snapshot and delete subvolumes. The C
 * functions check that their paths are absolute, then turn library errors into -1 with a recorded
 * storage error; the bool helpers report failure by false, and some leave the cause in errno for
 * their caller. Listing and the second attempt at a delete share one walk over nested subvolumes,
 * and the snapshot helper builds on the C functions for its snapshots and its clean-up.
 */
#include "btrfs_subvol.h"

#include <btrfs/ioctl.h>
#include <btrfsutil.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kest_btrfs.h"
#include "mount_table.h"
#include "storage_error.h"

namespace KestStorage {

namespace {

#define ERR(code) KEST_STORAGE_ERR(code, "btrfs_subvol")

bool usable(const char *path) { return path != nullptr && path[0] == '/'; }

// Records the error before setting errno, so that EINVAL is what the caller finds whatever the
// recording did to errno.
int badArgument() {
    ERR(kErrBadArgument);
    errno = EINVAL;
    return -1;
}

// Lets unique_ptr free the library's iterator on each way out of the walk.
struct IteratorDeleter {
    void operator()(btrfs_util_subvolume_iterator *it) const {
        btrfs_util_destroy_subvolume_iterator(it);
    }
};
using Iterator = std::unique_ptr<btrfs_util_subvolume_iterator, IteratorDeleter>;

// Paths of every subvolume below the subvolume at root, relative to root,
// nested ones first.
bool nestedSubvolumes(const std::string &root, std::vector<std::string> &relative) {
    btrfs_util_subvolume_iterator *raw = nullptr;
    // Post-order puts a/b before a. The 0 asks for the subvolume that root itself lies in, and the
    // paths come back relative to it.
    if (btrfs_util_create_subvolume_iterator(
            root.c_str(), 0, BTRFS_UTIL_SUBVOLUME_ITERATOR_POST_ORDER, &raw) != BTRFS_UTIL_OK)
        return false;
    Iterator it(raw);
    for (;;) {
        char *path = nullptr;
        const btrfs_util_error r = btrfs_util_subvolume_iterator_next(it.get(), &path, nullptr);
        // The end of the walk arrives as an error code of its own; another code means the list is
        // incomplete, hence false.
        if (r == BTRFS_UTIL_ERROR_STOP_ITERATION) return true;
        if (r != BTRFS_UTIL_OK) return false;
        relative.emplace_back(path);
        // The library allocates each path with malloc and leaves it to the caller.
        free(path);
    }
}

int takeSnapshot(const char *src, const char *dst, int flags) {
    if (!usable(src) || !usable(dst)) return badArgument();
    if (btrfs_util_create_snapshot(src, dst, flags, nullptr, nullptr) != BTRFS_UTIL_OK) {
        ERR(kErrSystemCall);
        return -1;
    }
    return 0;
}

}  // namespace

// Appends to paths without clearing it, and adds nothing on failure. errno is EINVAL when dir does
// not lie within volume, which KESTBtrfsListSubvol uses to tell a bad argument from a failed call.
bool listSubvolumesBelow(const std::string &volume, const std::string &dir,
                         std::vector<std::string> &paths) {
    const std::string root = normalisePath(volume);
    const std::string below = normalisePath(dir);
    if (root.empty() || below.empty() || !isAtOrBelow(below, root)) {
        errno = EINVAL;
        return false;
    }
    std::vector<std::string> relative;
    if (!nestedSubvolumes(root, relative)) return false;
    // Avoids a double slash when the volume is the root directory.
    const std::string prefix = root == "/" ? "/" : root + "/";
    for (const std::string &r : relative) {
        std::string full = prefix + r;
        // With volume /volume1 and dir /volume1/share, "share/a" becomes /volume1/share/a and is
        // kept, while "share" is dir itself and is left out.
        if (full != below && isAtOrBelow(full, below)) paths.push_back(std::move(full));
    }
    return true;
}

namespace {

// Whether the subvolume at path has a received UUID; false when it cannot be read.
bool receivedUuidSet(const std::string &path, bool &set) {
    struct btrfs_util_subvolume_info info;
    if (btrfs_util_subvolume_info(path.c_str(), 0, &info) != BTRFS_UTIL_OK) return false;
    static const uint8_t kNone[sizeof info.received_uuid] = {};
    // An all-zero UUID is how btrfs marks a subvolume that was not received.
    set = std::memcmp(info.received_uuid, kNone, sizeof kNone) != 0;
    return true;
}

}  // namespace

// Makes a read-only snapshot that does not carry on a received UUID of src. A source without one
// is snapshotted read-only in one step; otherwise the snapshot is made writable first and then
// switched to read-only.
bool takeOwnReadOnlySnapshot(const std::string &src, const std::string &dst) {
    bool received = false;
    if (!receivedUuidSet(src, received)) {
        ERR(kErrSystemCall);
        return false;
    }
    if (!received) return KESTBtrfsReadOnlySnapshotTake(src.c_str(), dst.c_str()) == 0;
    // A writable snapshot inherits no received UUID.
    if (KESTBtrfsSnapshotTake(src.c_str(), dst.c_str()) < 0) return false;
    if (KESTBtrfsSubvolSetReadOnly(dst.c_str(), 1) == 0) return true;
    // The clean-up makes system calls of its own, so the errno of the failed switch is kept and
    // put back for the caller.
    const int error = errno;
    KESTBtrfsDeleteSubvolFaultTolerant(dst.c_str());
    errno = error;
    return false;
}

// Clears the received UUID by setting an all-zero one; a subvolume without one is left untouched
// and counts as success.
bool forgetReceivedUuid(const std::string &path) {
    bool received = false;
    if (!receivedUuidSet(path, received)) return false;
    if (!received) return true;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct btrfs_ioctl_received_subvol_args args {};
    const bool cleared = ioctl(fd, BTRFS_IOC_SET_RECEIVED_SUBVOL, &args) == 0;
    // Saved because close may change errno, and the caller should see the ioctl's.
    const int error = errno;
    close(fd);
    errno = error;
    return cleared;
}

}  // namespace KestStorage

using namespace KestStorage;

// Gives 1 for a subvolume, 0 for anything else including a path that does not exist, and -1 when
// it cannot be told. Callers must compare with 1, since -1 is also true as a condition.
int KESTBtrfsIsSubVol(const char *path) {
    if (!usable(path)) return badArgument();
    switch (btrfs_util_is_subvolume(path)) {
        case BTRFS_UTIL_OK:
            return 1;
        case BTRFS_UTIL_ERROR_NOT_BTRFS:
        case BTRFS_UTIL_ERROR_NOT_SUBVOLUME:
            return 0;
        case BTRFS_UTIL_ERROR_STAT_FAILED:
        case BTRFS_UTIL_ERROR_STATFS_FAILED:
            // Nothing there is no subvolume either.
            if (errno == ENOENT || errno == ENOTDIR) return 0;
            ERR(kErrStat);
            return -1;
        default:
            ERR(kErrSystemCall);
            return -1;
    }
}

int KESTBtrfsDeleteSubvolFaultTolerant(const char *path) {
    if (!usable(path)) return badArgument();
    // Both 0 and -1 stop here, so a path that is missing or is a plain directory ends as a bad
    // argument and not as a finished delete.
    if (KESTBtrfsIsSubVol(path) != 1) return badArgument();
    if (btrfs_util_delete_subvolume(path, BTRFS_UTIL_DELETE_SUBVOLUME_RECURSIVE) == BTRFS_UTIL_OK)
        return 0;
    // A read-only subvolume cannot lose the nested subvolumes it holds: make
    // the whole tree writable and try once more.
    std::vector<std::string> nested;
    const std::string root = normalisePath(path);
    if (nestedSubvolumes(root, nested)) {
        // The results are not looked at: the second delete shows whether enough of the tree became
        // writable.
        btrfs_util_set_subvolume_read_only(root.c_str(), false);
        for (const std::string &r : nested)
            btrfs_util_set_subvolume_read_only((root + "/" + r).c_str(), false);
    }
    if (btrfs_util_delete_subvolume(path, BTRFS_UTIL_DELETE_SUBVOLUME_RECURSIVE) == BTRFS_UTIL_OK)
        return 0;
    ERR(kErrSystemCall);
    return -1;
}

int KESTBtrfsSnapshotTake(const char *src, const char *dst) { return takeSnapshot(src, dst, 0); }

int KESTBtrfsReadOnlySnapshotTake(const char *src, const char *dst) {
    return takeSnapshot(src, dst, BTRFS_UTIL_CREATE_SNAPSHOT_READ_ONLY);
}

// Adds the subvolumes below dir to a list the caller has already allocated. The list is passed by
// address because a push may have to move it.
int KESTBtrfsListSubvol(const char *volume, const char *dir, WLIBSZLIST **list) {
    if (!usable(volume) || !usable(dir) || list == nullptr || *list == nullptr)
        return badArgument();
    std::vector<std::string> paths;
    if (!listSubvolumesBelow(volume, dir, paths)) {
        ERR(errno == EINVAL ? kErrBadArgument : kErrSystemCall);
        return -1;
    }
    for (const std::string &p : paths)
        if (WLIBCSzListPush(list, p.c_str()) < 0) return -1;
    // Counts what this call found, not what the list held before.
    return static_cast<int>(paths.size());
}
