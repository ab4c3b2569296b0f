/*
 * Steps through a writable string with strsep, overwriting separators with terminators and passing
 * over empty fields; after the last field the cursor is null, so the next call answers null.
 */
#include <string.h>

#include "kestcore/str.h"

char *WLIBCStrSepNonEmpty(char **cursor, const char *seps) {
    if (!cursor || !*cursor || !seps) return nullptr;
    char *token;
    while ((token = strsep(cursor, seps)) != nullptr) {
        if (*token) return token;
    }
    return nullptr;
}
