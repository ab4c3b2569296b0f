/*
 * Sets one key in a file that root must own: such a file is edited through WLIBCFileSetKeyValue,
 * while anything else at the path, or nothing, is replaced by a new file holding just the
 * formatted line.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "kestcore/file.h"
#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "root_own_internal.h"

static const char *const kSource = kestcore::kRootOwnSource;

int WLIBCRootFileSetKeyValue(const char *path, const char *key, const char *value,
                             const char *format) {
    if (!path || !key || !value) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!format) format = "%s=%s\n";
    // Only a file of root's own is built on: what another made is not kept.
    struct stat st;
    if (lstat(path, &st) == 0 && !kestcore::notRootFileCause(st, WLIBC_ROOT_MARKER))
        return WLIBCFileSetKeyValue(path, key, value, format);
    char *line = nullptr;
    int len = asprintf(&line, format, key, value);
    if (len < 0) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    kestcore::Malloced<char> owned(line);
    // The replacement's 0 is turned into 1 here, so success on this path is 1.
    return WLIBCRootFileReplace(path, line, static_cast<size_t>(len), 0644) == 0 ? 1 : -1;
}
