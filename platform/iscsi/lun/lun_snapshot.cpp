// A LUN's snapshot: a copy of its file that shares the file's blocks (a
// btrfs clone), made at once whatever the LUN's size.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "lun_store.h"

using namespace KestISCSI;

namespace {

int fail(int code) {
    KEST_ISCSI_ERR(code, "lun_snapshot");
    return -1;
}

// The time name of a snapshot taken now, as the share snapshots have.
std::string timeName() {
    char name[64];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    strftime(name, sizeof name, "GMT+00-%Y.%m.%d-%H.%M.%S", &utc);
    return name;
}

// Clones the file at from into the new file at to; the new file is removed
// again when the clone fails.
int cloneFile(const char *from, const std::string &to) {
    const int src = open(from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (src < 0) return fail(errno == ENOENT ? kErrNotFound : kErrOpen);
    const int dst = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (dst < 0) {
        const int code = errno == EEXIST ? kErrExists : kErrWrite;
        close(src);
        return fail(code);
    }
    const bool cloned = ioctl(dst, FICLONE, src) == 0;
    close(src);
    if (close(dst) != 0 || !cloned) {
        unlink(to.c_str());
        return fail(kErrWrite);
    }
    return 0;
}

}  // namespace

int KESTiSCSILunSnapCreate(int lid, char *taken, size_t size) {
    if (taken == nullptr || size == 0) return fail(kErrBadArgument);
    KESTISCSILUN lun;
    if (KESTiSCSILunGetByLid(lid, 0, &lun) != 0) return -1;
    char file[KEST_ISCSI_PATH_SIZE];
    if (KESTiSCSILunFilePathGet(&lun, file, sizeof file) != 0) return -1;
    // A block LUN has no file to take a snapshot of.
    if (file[0] == '\0') return fail(kErrBadArgument);
    const std::string name = timeName();
    const std::string to =
        std::string(lun.szLocation) + "/@iSCSI/snapshot/" + lun.szUuid + "/" + name;
    if (name.size() >= size) return fail(kErrBadArgument);
    if (!makeParents(lun.szLocation, to)) return fail(kErrWrite);
    if (cloneFile(file, to) != 0) return -1;
    snprintf(taken, size, "%s", name.c_str());
    return 0;
}
