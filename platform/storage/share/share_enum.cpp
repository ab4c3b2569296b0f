// The shares of every mounted volume.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kest_share.h"
#include "mount_table.h"
#include "names.h"
#include "storage_error.h"

using namespace KestStorage;

namespace {

// Lists the names of the shares on the mounted volumes, sorted and without repeats. sharesOf
// collects the directories below each volume, and KESTShareEnum turns them into a list that the
// caller owns on success.
#define ERR(code) KEST_STORAGE_ERR(code, "share_enum")

// Adds the share directories directly below the volume's mount point.
void sharesOf(const std::string &point, std::vector<std::string> &names) {
    // A volume that cannot be opened adds no names and does not fail the listing.
    DIR *dir = opendir(point.c_str());
    if (dir == nullptr) return;
    while (struct dirent *e = readdir(dir)) {
        struct stat st;
        if (!isShareName(e->d_name) ||
            fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
            continue;
        names.push_back(e->d_name);
    }
    closedir(dir);
}

}  // namespace

int KESTShareEnum(PWLIBSZLIST *names) {
    if (names == nullptr) {
        ERR(kErrBadArgument);
        return -1;
    }
    *names = nullptr;
    const auto mounts = currentMounts();
    if (mounts == nullptr) {
        ERR(kErrOpen);
        return -1;
    }
    std::vector<std::string> found;
    for (const Mount &m : *mounts)
        if (m.point.size() > 1 && isVolumeName(m.point.c_str() + 1)) sharesOf(m.point, found);
    // unique drops only neighbouring repeats, so the sort must come first; a name found on two
    // volumes is then listed once.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    PWLIBSZLIST list = WLIBCSzListAlloc(512);
    for (const std::string &name : found) {
        if (list == nullptr || WLIBCSzListPush(&list, name.c_str()) < 0) {
            WLIBCSzListFree(list);
            ERR(kErrNoMemory);
            return -1;
        }
    }
    // With no shares the loop above never runs, so a failed allocation has to be caught here.
    if (list == nullptr) {
        ERR(kErrNoMemory);
        return -1;
    }
    *names = list;
    return 0;
}
