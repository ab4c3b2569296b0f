#include <errno.h>
#include <sys/stat.h>

#include "cluster_internal.h"
#include "kestcore/file.h"

static const char kSource[] = "util";

namespace kestcluster {

bool tmpFileReadable(const char *path) { return WLIBCFileRootMarkerExist(path) == 1; }

int tmpFileSetKey(const char *path, const char *key, const char *value, const char *format) {
    struct stat st;
    // A missing file is created by the key setter with O_EXCL, which never
    // follows a link; /tmp's sticky bit keeps a root-owned file in place.
    if (lstat(path, &st) == 0 ? !(S_ISREG(st.st_mode) && st.st_uid == 0) : errno != ENOENT) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    return WLIBCFileSetKeyValue(path, key, value, format) == 1 ? 1 : -1;
}

}  // namespace kestcluster
