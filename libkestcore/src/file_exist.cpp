/*
 * Answers 1 only for a regular file, links followed; a null path or a failed stat gives 0.
 */
#include <sys/stat.h>

#include "kestcore/file.h"

int WLIBCFileExist(const char *path) {
    struct stat st;
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}
