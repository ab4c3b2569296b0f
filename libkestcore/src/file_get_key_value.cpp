/*
 * Searches a settings file line by line for a key and copies out its trimmed value. The first
 * match ends the search, unless WLIBC_FILE_KEY_LAST asks for the last one. A key without a value
 * answers 0 and a failure -1, each with an error recorded.
 */
#include <string.h>

#include "file_lines.h"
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
    int found = 0;
    kestcore::LinesEnd end = kestcore::forEachFileLine(path, [&](char *line, size_t) {
        // The key matcher cuts the line it is given at the "=", so it works on a copy and the
        // original still holds the value.
        kestcore::Malloced<char> test(strdup(line));
        if (!test) {
            KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
            return kestcore::LineStep::Fail;
        }
        if (!WLIBCFileLineKeyMatch(test.get(), key)) return kestcore::LineStep::Next;
        char *sign = strchr(line, '=');
        char *cursor = sign ? sign + 1 : nullptr;
        char *value = WLIBCStrSepNonEmpty(&cursor, "\n");
        if (value) {
            found = WLIBCStrTrimSpace(value, nullptr) + 1;
            // found includes the terminator: "yes" needs 4 bytes. A value that does not fit is not
            // copied and ends in -1 after the loop.
            if (buf && found <= size) memcpy(buf, value, found);
        }
        return flags & WLIBC_FILE_KEY_LAST ? kestcore::LineStep::Next : kestcore::LineStep::Stop;
    });
    if (end == kestcore::LinesEnd::Failed) return -1;
    if (end != kestcore::LinesEnd::Done) {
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
