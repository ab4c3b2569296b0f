// The patch is trusted only as far as its checksum list vouches for it: the
// list must verify with every entry a regular file inside the patch, and
// every file that the update runs, flashes, copies or stages must be named
// there, before any of them is used.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "updater/updater_flash.h"
#include "updater_checked.h"
#include "updater_internal.h"

static const char kSource[] = "updater.c";

namespace {

const char kPackages[] = "packages";

std::string absolute(const char *dir) {
    char buf[PATH_MAX];
    if (strcmp(dir, ".") == 0 && getcwd(buf, sizeof buf)) return buf;
    return dir;
}

}  // namespace

int UPDTVerifyPatchTrust(const char *dir, const char *const *mustBeListed) {
    if (!dir) return 21;
    const updt::CheckedDir *patch = updt::checkPatch(absolute(dir));
    if (!patch) {
        UPDT_ERR("patch at %s does not match its checksum list", dir);
        return 21;
    }
    for (; mustBeListed && *mustBeListed; mustBeListed++) {
        struct stat st;
        if (fstatat(patch->dirFd(), *mustBeListed, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            !patch->find(*mustBeListed)) {
            UPDT_ERR("%s/%s is not named in the checksum list of the patch", patch->dir().c_str(),
                     *mustBeListed);
            return 21;
        }
    }
    // The packages are staged as a whole directory: each file in it is named.
    struct stat st;
    if (fstatat(patch->dirFd(), kPackages, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !patch->treeIsChecked(patch->dirFd(), kPackages, kPackages))
        return 21;
    return 0;
}
