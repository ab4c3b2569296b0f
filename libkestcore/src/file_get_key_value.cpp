#include <string.h>

#include "kestcore/file.h"
#include "kestcore/str.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_get_key_value";

// Answers the size (length + 1) of the key's value; a null buffer of size 0
// asks for that size alone.
int WLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int size, int flags) {
    if (!path || !key || flags < 0 || size < 0 || (!buf && size > 0)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::File in(fopen(path, "re"));
    if (!in) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    kestcore::LineReader reader(in.get());
    int found = 0;
    char *line;
    while ((line = reader.next()) != nullptr) {
        kestcore::Malloced<char> test(strdup(line));
        if (!test) {
            KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (!WLIBCFileLineKeyMatch(test.get(), key)) continue;
        char *sign = strchr(line, '=');
        char *cursor = sign ? sign + 1 : nullptr;
        char *value = WLIBCStrSepNonEmpty(&cursor, "\n");
        if (value) {
            found = WLIBCStrTrimSpace(value, nullptr) + 1;
            if (buf && found <= size) memcpy(buf, value, found);
        }
        if (!(flags & WLIBC_FILE_KEY_LAST)) break;
    }
    if (reader.failed()) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    if (found == 0) {
        KC_ERR(WLIBC_ERR_KEY_NOT_FOUND);
        return 0;
    }
    if (buf && found > size) {
        KC_ERR(WLIBC_ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return found;
}
