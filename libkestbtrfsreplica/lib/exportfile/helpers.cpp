/*
 * Takes snapshot names from paths, checks names, and compares the received UUID of a subvolume
 * with an expected one. The comparison relies on getSnapshotRuuid and turns a failed lookup into
 * -1, so 0 is left for a path that lstat reports as missing.
 */
#include "exportfile/helpers.h"

#include <sys/stat.h>

#include <cerrno>

#include "exportfile/core.h"
#include "exportfile/log.h"
#include "kestbtrfsreplica/utils.h"

namespace KestBtrfsReplica {

namespace {

constexpr size_t kPathMax = 4096;

}  // namespace

bool getSnapNameFromPath(const std::string &path, std::string &name) {
    std::string head = path.substr(0, kPathMax - 1);
    size_t slash = head.rfind('/');
    // "/volume1/share/snap1" gives "snap1"; a path ending in "/" gives an empty name and so false.
    name = slash == std::string::npos ? head : head.substr(slash + 1);
    return !name.empty();
}

bool isValidSnapName(const std::string &name) {
    return name.size() <= 255 && Utils::isPathComponent(name);
}

bool getSnapshotRuuid(const std::string &path, std::string &ruuid) {
    WLIBSZHASH *info = WLIBCSzHashAlloc(1024);
    if (info == nullptr) {
        SNAP_IE_LOG("WLIBCSzHashAlloc failed. [0x%04X %s:%d]", WLIBCErrGet(), WLIBCErrorGetFile(),
                    WLIBCErrorGetLine());
        return false;
    }
    bool ok = false;
    // The table is passed by address, so the free below uses whatever pointer the call left in
    // info.
    if (KESTSnapFillSubvolInfoWithPath(path.c_str(), &info) < 0) {
        SNAP_IE_LOG("Failed to get snapshot [%s] ruuid[0x%04X %s:%d]", path.c_str(), WLIBCErrGet(),
                    WLIBCErrorGetFile(), WLIBCErrorGetLine());
    } else if (const char *value = WLIBCSzHashGetValue(info, "ruuid")) {
        ruuid = value;
        ok = true;
    } else {
        SNAP_IE_LOG("Failed to write snapshot ruuid to pFile ");
    }
    WLIBCSzHashFree(info);
    return ok;
}

int checkSnapshotExistWithRuuid(const std::string &dir, const std::string &name,
                                const std::string &ruuid) {
    std::string path = dir + "/" + name;
    // The limit counts the terminating NUL, so 4095 characters still pass. A longer path gives -1
    // rather than 0, so it is not taken as absent.
    if (path.size() >= kPathMax) {
        return -1;
    }
    // Only a path that is missing counts as absent: anything there, even
    // something that cannot be examined, must not be received over.
    struct stat st;
    // A dangling symbolic link is found by lstat itself, where stat would fail with ENOENT and
    // make the path look absent.
    if (lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    if (KESTBtrfsIsSubVol(path.c_str()) != 1) {
        return -1;
    }
    std::string found;
    if (!getSnapshotRuuid(path, found)) {
        return -1;
    }
    return found == ruuid ? 1 : -1;
}

}  // namespace KestBtrfsReplica
