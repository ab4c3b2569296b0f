#include <string.h>

#include "kestcore/file.h"
#include "kestcore/str.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_line_key_match";

// The key of a line is its first non-empty run before an "=", trimmed; the
// caller's line is cut at that "=".
int WLIBCFileLineKeyMatch(char *line, const char *key) {
    if (!line || !key) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return 0;
    }
    if (kestcore::isCommentLine(line)) return 0;
    char *cursor = line;
    char *token = WLIBCStrSepNonEmpty(&cursor, "=");
    if (!token) return 0;
    kestcore::Malloced<char> copy(strdup(token));
    if (!copy) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return 0;
    }
    WLIBCStrTrimSpace(copy.get(), nullptr);
    return strcmp(copy.get(), key) == 0 ? 1 : 0;
}
