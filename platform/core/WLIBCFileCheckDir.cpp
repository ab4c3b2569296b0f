/*
 * Answers 1 for a path that stat, following links, finds to be a directory, otherwise 0.
 */
#include <sys/stat.h>

#include "kestcore/platform_file.h"

int WLIBCFileCheckDir(const char *path) {
    struct stat st;
    return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}
