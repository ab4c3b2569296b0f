// Where a LUN's file lies and what its first bytes say.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lun_store.h"

using namespace KestISCSI;

// Makes the directories between location and the last part of path, but neither of those two. For
// "/volume1" and "/volume1/@iSCSI/tmp/d/b" the search starts at index 9, so it makes
// "/volume1/@iSCSI", then its "tmp", then "tmp/d". path must begin with location.
bool KestISCSI::makeParents(const std::string &location, const std::string &path) {
    size_t slash = location.size();
    while ((slash = path.find('/', slash + 1)) != std::string::npos) {
        if (mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// The word is a directory in the LUN's path, so changing one would lose track of the files already
// stored under it. Unlisted types share "UNKNOWN".
const char *KESTiSCSILunTypeWord(int type) {
    switch (type) {
        case 3:
            return "FILE";
        case 7:
            return "THIN";
        case 15:
            return "ADV";
        case 31:
            return "SINK";
        case 47:
            return "VDISK_ADV";
        case 71:
            return "BKP_THIN";
        case 79:
            return "BKP_ADV";
        case 143:
            return "CINDER";
        case 263:
            return "BLUN";
        case 295:
            return "VDISK_BLUN";
        default:
            return "UNKNOWN";
    }
}

// The flags decide before the type: with both bits set the EP_unmap path wins, and a type 1 LUN
// with either bit still gets a path.
int KESTiSCSILunFilePathGet(const KESTISCSILUN *lun, char *buf, size_t size) {
    if (lun == nullptr || buf == nullptr || size == 0) {
        KEST_ISCSI_ERR(kErrBadArgument, "lun_file");
        return -1;
    }
    int n = 0;
    if (lun->flags & KEST_ISCSI_LUN_FLAG_EP_UNMAP)
        n = snprintf(buf, size, "%s/@iSCSI/EP_unmap/%s", lun->szLocation, lun->szDirName);
    else if (lun->flags & KEST_ISCSI_LUN_FLAG_TMP)
        n = snprintf(buf, size, "%s/@iSCSI/tmp/%s/%s_%05d", lun->szLocation, lun->szDirName,
                     lun->szBaseName, 0);
    else if (lun->type == 1)
        n = snprintf(buf, size, "%s", "");
    else
        n = snprintf(buf, size, "%s/@iSCSI/LUN/%s/%s/%s_%05d", lun->szLocation,
                     KESTiSCSILunTypeWord(lun->type), lun->szDirName, lun->szBaseName, 0);
    // snprintf returns the length the whole text needs without its terminator, so n equal to size
    // already means a cut path.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        KEST_ISCSI_ERR(kErrBadArgument, "lun_file");
        return -1;
    }
    return 0;
}

int KESTiSCSIEpFileUuidGet(const char *path, char *uuid) {
    if (path == nullptr || *path == '\0' || uuid == nullptr) {
        KEST_ISCSI_ERR(kErrBadArgument, "lun_file");
        return -1;
    }
    // A symbolic link as the last part of path is not followed; the open fails and gives kErrOpen.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        KEST_ISCSI_ERR(errno == ENOENT ? kErrNotFound : kErrOpen, "lun_file");
        return -1;
    }
    char head[KEST_ISCSI_UUID_SIZE - 1];
    size_t got = 0;
    // read may give fewer bytes than asked, so it is repeated until 36 are in. A read error ends
    // the loop as the end of the file does, and the length check then refuses the result.
    while (got < sizeof head) {
        const ssize_t n = read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    // A file shorter than a uuid, or one with a NUL in its head, names no LUN.
    if (got != sizeof head || memchr(head, '\0', sizeof head) != nullptr) {
        KEST_ISCSI_ERR(kErrOpen, "lun_file");
        return -1;
    }
    memcpy(uuid, head, sizeof head);
    uuid[sizeof head] = '\0';
    return 0;
}
