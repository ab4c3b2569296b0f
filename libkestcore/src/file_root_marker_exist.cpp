#include <sys/stat.h>

#include "kestcore/file.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_root_marker_exist";

int WLIBCFileRootMarkerExist(const char *path) {
    if (!path) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return 0;
    }
    struct stat st;
    if (lstat(path, &st) != 0) return 0;
    return S_ISREG(st.st_mode) && st.st_uid == 0 ? 1 : 0;
}
