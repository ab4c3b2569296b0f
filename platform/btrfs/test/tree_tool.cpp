// Test helper run inside units:
//   tree_tool manifest DIR      one line per entry: type, mode, owner, times,
//                               size, content CRC, link target, hard-link
//                               group and xattrs, sorted by path
//   tree_tool subvol PATH       received UUID, send transid, read-only flag
//   tree_tool uuid PATH         the subvolume's own UUID
//   tree_tool setxattr PATH NAME HEX
//   tree_tool rmxattr PATH NAME
#include <btrfsutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "crc32c.h"

namespace {

std::string hex(const void *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<const unsigned char *>(data)[i];
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Takes two digits per byte, so "4f0a" gives the bytes 4f 0a. An odd last digit is dropped, and an
// empty text gives an empty value.
std::string fromHex(const std::string &text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::string contentCrc(const std::string &path) {
    // O_NOATIME keeps this read from changing the access time that manifest() prints, so a second
    // run still shows the same line. The kernel grants it only to the file's owner or a privileged
    // process; otherwise the open fails and the entry counts as unreadable.
    int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    if (fd < 0) return "unreadable";
    std::vector<char> buffer(1 << 20);
    uint32_t crc = 0;
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0)
        crc = TidewellBtrfs::crc32c(crc, buffer.data(), static_cast<size_t>(n));
    close(fd);
    // Prints the bytes as they lie in memory: on a little-endian machine a CRC of 0x12345678 reads
    // 78563412.
    return hex(&crc, 4);
}

std::string xattrsOf(const std::string &path) {
    std::vector<char> names(65536);
    ssize_t n = llistxattr(path.c_str(), names.data(), names.size());
    if (n <= 0) return "";
    std::vector<std::string> sorted;
    // The list is names packed end to end, each closed by a NUL, so a step is the name's length
    // plus one. For "user.a" and "user.bc", n is 15 and the names start at 0 and 7.
    for (ssize_t i = 0; i < n; i += static_cast<ssize_t>(std::string(names.data() + i).size()) + 1)
        sorted.emplace_back(names.data() + i);
    // The kernel promises no order of names, so sorting is what makes two manifests comparable.
    std::sort(sorted.begin(), sorted.end());
    std::string out;
    std::vector<char> value(65536);
    for (const std::string &name : sorted) {
        ssize_t size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        out += " xattr:" + name + "=" +
               (size >= 0 ? hex(value.data(), static_cast<size_t>(size)) : "?");
    }
    return out;
}

// Lists a directory before its content, with siblings in byte order. The order is that of the
// tree, not of the full strings: "a/b" comes before "a.b", because everything in "a" is finished
// first. A directory that cannot be opened is still listed, without content.
void walk(const std::string &root, const std::string &relative, std::vector<std::string> &paths) {
    paths.push_back(relative);
    std::string full = relative.empty() ? root : root + "/" + relative;
    struct stat st;
    // lstat() does not follow links, so a symlink to a directory is a leaf here and cannot lead
    // the walk out of the tree or into a loop.
    if (lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    DIR *dir = opendir(full.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    // Closed before the recursion, so a deep tree does not hold one descriptor per level.
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names)
        walk(root, relative.empty() ? name : relative + "/" + name, paths);
}

int manifest(const std::string &root) {
    std::vector<std::string> paths;
    walk(root, "", paths);
    // The device is part of the key because inode numbers are unique only within one device, and
    // each btrfs subvolume shows a device number of its own.
    std::map<std::pair<dev_t, ino_t>, std::string> firstName;
    for (const std::string &relative : paths) {
        std::string full = relative.empty() ? root : root + "/" + relative;
        struct stat st;
        // walk() adds a path before looking at it, so a root that does not exist ends up here too.
        if (lstat(full.c_str(), &st) != 0) {
            std::printf("%s missing\n", relative.c_str());
            continue;
        }
        char line[512];
        std::snprintf(line, sizeof(line),
                      "'%s' type=%o mode=%04o uid=%u gid=%u mtime=%lld.%09ld atime=%lld.%09ld",
                      relative.c_str(), st.st_mode & S_IFMT, st.st_mode & 07777, st.st_uid,
                      st.st_gid, static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec,
                      static_cast<long long>(st.st_atim.tv_sec), st.st_atim.tv_nsec);
        std::string out = line;
        if (S_ISREG(st.st_mode))
            out += " size=" + std::to_string(st.st_size) + " crc=" + contentCrc(full);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(full.c_str(), target, sizeof(target));
            // readlink() adds no terminating NUL, so the length must come from n.
            out += " target=" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        }
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
            out += " rdev=" + std::to_string(major(st.st_rdev)) + ":" +
                   std::to_string(minor(st.st_rdev));
        // The first path of a hard-linked file in walk order names the group. With names "a" and
        // "b", the line of "a" ends in nlink=2 and that of "b" in link-of='a' nlink=2. Directories
        // are left out, since their link count does not stand for hard links.
        if (!S_ISDIR(st.st_mode) && st.st_nlink > 1) {
            auto key = std::make_pair(st.st_dev, st.st_ino);
            auto it = firstName.find(key);
            if (it == firstName.end())
                firstName[key] = relative;
            else
                out += " link-of='" + it->second + "'";
            out += " nlink=" + std::to_string(st.st_nlink);
        }
        out += xattrsOf(full);
        std::printf("%s\n", out.c_str());
    }
    return 0;
}

int subvol(const std::string &path, bool ownUuid) {
    struct btrfs_util_subvolume_info info;
    bool readOnly = false;
    // An ID of 0 makes libbtrfsutil look at path itself, which must then be a subvolume's root.
    // Both queries have to succeed before anything but the refusal is printed.
    if (btrfs_util_subvolume_info(path.c_str(), 0, &info) != BTRFS_UTIL_OK ||
        btrfs_util_get_subvolume_read_only(path.c_str(), &readOnly) != BTRFS_UTIL_OK) {
        std::printf("not a subvolume\n");
        return 1;
    }
    if (ownUuid)
        std::printf("%s\n", hex(info.uuid, 16).c_str());
    else
        std::printf("received=%s stransid=%llu readonly=%d\n", hex(info.received_uuid, 16).c_str(),
                    static_cast<unsigned long long>(info.stransid), readOnly ? 1 : 0);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "manifest") return manifest(args[1]);
    if (args.size() == 2 && args[0] == "subvol") return subvol(args[1], false);
    if (args.size() == 2 && args[0] == "uuid") return subvol(args[1], true);
    if (args.size() == 4 && args[0] == "setxattr") {
        std::string value = fromHex(args[3]);
        // Flags of 0 create the attribute or replace an existing one. The l-variant acts on a
        // symlink itself, matching what xattrsOf() reads.
        return lsetxattr(args[1].c_str(), args[2].c_str(), value.data(), value.size(), 0) == 0 ? 0
                                                                                               : 1;
    }
    if (args.size() == 3 && args[0] == "rmxattr")
        return lremovexattr(args[1].c_str(), args[2].c_str()) == 0 ? 0 : 1;
    std::fprintf(stderr,
                 "usage: tree_tool manifest DIR | subvol PATH | uuid PATH | setxattr PATH NAME HEX "
                 "| rmxattr PATH NAME\n");
    // Exit status 2 means wrong usage; 1 means that the requested operation failed.
    return 2;
}
