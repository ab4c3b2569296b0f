/*
 * Turns the UUID and transid a stream names into an open directory of that subvolume. open() lists
 * the subvolumes from the top-level tree, picks a match and asks mountedPathOf() for a path to it,
 * which that method builds from the mount table. Both the mount and the opened directory are
 * checked by identity, since a path alone may lead to something else.
 */
#include "subvolume_finder.h"

#include <btrfs/ioctl.h>
#include <btrfsutil.h>
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace TidewellBtrfs {

namespace {

constexpr uint64_t kTopLevel = 5;  // the file system's own tree

// Undoes the octal escapes of mountinfo: "\040" gives 0, then 4, then 4 * 8 + 0 = 32, a space. A
// backslash without three octal digits after it is kept as it stands.
std::string unescape(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            bool octal = true;
            for (size_t k = 1; k <= 3; ++k) {
                char c = field[i + k];
                if (c < '0' || c > '7') octal = false;
                value = value * 8 + (c - '0');
            }
            if (octal) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool fsidOf(int fd, uint8_t fsid[BTRFS_FSID_SIZE]) {
    struct btrfs_ioctl_fs_info_args info {};
    if (ioctl(fd, BTRFS_IOC_FS_INFO, &info) < 0) return false;
    std::memcpy(fsid, info.fsid, BTRFS_FSID_SIZE);
    return true;
}

}  // namespace

bool parseMountInfoLine(const std::string &line, std::string &root, std::string &mountPoint,
                        std::string &fsType) {
    std::istringstream in(line);
    std::string id, parent, device, rootField, pointField, word;
    if (!(in >> id >> parent >> device >> rootField >> pointField)) return false;
    // Optional fields run up to the lone "-".
    while (in >> word && word != "-") {
    }
    // If the line ends before a "-", word still holds the last field read, or nothing, and the
    // line is refused.
    if (word != "-" || !(in >> fsType)) return false;
    root = unescape(rootField);
    mountPoint = unescape(pointField);
    return true;
}

bool SubvolumeFinder::mountedPathOf(const std::string &subvolumePath, std::string &out) const {
    uint8_t wanted[BTRFS_FSID_SIZE];
    if (!fsidOf(fsFd_, wanted)) return false;
    std::string full = "/" + subvolumePath;
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line, root, point, type;
    while (std::getline(mounts, line)) {
        if (!parseMountInfoLine(line, root, point, type) || type != "btrfs") continue;
        std::string rest;
        // With full "/vol/s1", root "/vol" leaves "/s1" and root "/vol/s1" leaves nothing.
        // Comparing with the slash included keeps root "/vo" from matching.
        if (root == "/")
            rest = full;
        else if (full == root)
            rest = "";
        else if (full.compare(0, root.size() + 1, root + "/") == 0)
            rest = full.substr(root.size());
        else
            continue;
        // Several btrfs file systems can hold the same subvolume path, and a later mount can cover
        // this one, so the directory itself is asked for its file system id.
        UniqueFd mount(::open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        uint8_t fsid[BTRFS_FSID_SIZE];
        if (!mount.valid() || !fsidOf(mount.get(), fsid) ||
            std::memcmp(fsid, wanted, BTRFS_FSID_SIZE) != 0)
            continue;
        // A mount at "/" adds nothing, as rest already starts with a slash.
        out = (point == "/" ? "" : point) + rest;
        if (out.empty()) out = "/";
        return true;
    }
    return false;
}

// The read-only bit of a subvolume's root item flags.
constexpr uint64_t kRootReadOnly = 1ULL << 0;

bool SubvolumeFinder::open(const uint8_t uuid[16], uint64_t transid, UniqueFd &out,
                           Failure &failure) {
    struct btrfs_util_subvolume_iterator *iterator = nullptr;
    // Listing from the top-level tree gives paths relative to it, which mountedPathOf() needs.
    if (btrfs_util_create_subvolume_iterator_fd(fsFd_, kTopLevel, 0, &iterator) != BTRFS_UTIL_OK)
        return fail(failure, errno, std::string("cannot list subvolumes: ") + std::strerror(errno));
    // A stream sent back after a switch of sides names its parent by the peer
    // copy's received UUID (our original's own UUID) with the copy's ctransid,
    // never the original's: a read-only original cannot have changed since, so
    // its UUID alone identifies it. A writable one must still match the transid.
    std::string byReceived, byOwn;
    uint64_t receivedId = 0, ownId = 0;
    for (;;) {
        char *path = nullptr;
        struct btrfs_util_subvolume_info info;
        if (btrfs_util_subvolume_iterator_next_info(iterator, &path, &info) != BTRFS_UTIL_OK) break;
        // The first match of each kind is kept. The scan goes on after an own match, because a
        // received match found later still wins.
        if (byReceived.empty() && std::memcmp(info.received_uuid, uuid, 16) == 0 &&
            info.stransid == transid) {
            byReceived = path;
            receivedId = info.id;
        } else if (byOwn.empty() && std::memcmp(info.uuid, uuid, 16) == 0 &&
                   (info.ctransid == transid || (info.flags & kRootReadOnly))) {
            byOwn = path;
            ownId = info.id;
        }
        std::free(path);
    }
    btrfs_util_destroy_subvolume_iterator(iterator);
    const std::string &found = byReceived.empty() ? byOwn : byReceived;
    uint64_t id = byReceived.empty() ? ownId : receivedId;
    if (found.empty()) return fail(failure, ENOENT, "cannot find the source subvolume");
    std::string path;
    if (!mountedPathOf(found, path))
        return fail(failure, ENOENT, "source subvolume \"" + found + "\" is not reachable");
    // The id is compared after opening, since another mount or a replaced directory may now sit at
    // that path. out is set only once this holds.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    uint64_t openedId = 0;
    if (!fd.valid() || btrfs_util_subvolume_id_fd(fd.get(), &openedId) != BTRFS_UTIL_OK ||
        openedId != id)
        return fail(failure, ENOENT, "cannot open source subvolume \"" + path + "\"");
    out = std::move(fd);
    return true;
}

}  // namespace TidewellBtrfs
