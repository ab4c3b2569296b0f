/*
 * Tells whether a path, links followed, is a directory; null also sets an error, while a failed
 * stat just gives 0.
 */
#include <sys/stat.h>

#include "kestcore/error.h"
#include "kestcore/platform_file.h"

namespace {
const char kSource[] = "file_check_dir";
}

int WLIBCFileCheckDir(const char *path) {
    if (path == nullptr) {
        WLIBCErrSetEx(WLIBC_ERR_BAD_PARAMETERS, kSource, __LINE__);
        return 0;
    }
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}
