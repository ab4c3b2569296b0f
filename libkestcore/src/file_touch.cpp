/*
 * Makes sure a path exists. One that is already there is left alone, timestamps included; a
 * missing one is created empty with mode 0666 less the umask.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include "kestcore/file.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_touch";

int WLIBCFileTouch(const char *path) {
    if (!path) {
        KC_LOG(LOG_ERR, "Bad parameters");
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (WLIBCFileExist(path)) return 0;
    kestcore::Fd fd(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        KC_LOG(LOG_ERR, "file exist: %s, errno=%m", path);
        return -1;
    }
    return 0;
}
