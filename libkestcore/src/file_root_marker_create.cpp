#include <errno.h>
#include <fcntl.h>

#include "kestcore/file.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_root_marker_create";

int WLIBCFileRootMarkerCreate(const char *path) {
    if (!path) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::Fd fd(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() >= 0) return 0;
    // A marker someone else planted (a link, another owner) is not ours to trust.
    if (errno == EEXIST && WLIBCFileRootMarkerExist(path)) return 0;
    KC_ERR(WLIBC_ERR_OPEN);
    return -1;
}
