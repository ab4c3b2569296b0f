#include <string.h>

#include "kestcore/file.h"
#include "kestcore/str.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_line_match";

namespace {

// A malloc'd copy of s, upper-cased when asked; null when out of memory.
char *copyOf(const char *s, bool upper) {
    if (!upper) return strdup(s);
    int len = WLIBCUnicodeUtf8StrUpper(s, nullptr, 0);
    if (len < 0) return nullptr;
    char *copy = static_cast<char *>(malloc(len + 1));
    if (copy && WLIBCUnicodeUtf8StrUpper(s, copy, len + 1) != len) {
        free(copy);
        return nullptr;
    }
    return copy;
}

}  // namespace

// Flags: 0x2 pattern at the start, 0x4 at the end (before a final line
// feed), neither anywhere; 0x400 ignore case.
int WLIBCFileLineMatch(const char *text, const char *pattern, int flags) {
    if (!text || !pattern || flags < 0) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return 0;
    }
    if (kestcore::isCommentLine(text)) return 0;
    bool upper = flags & WLIBC_MATCH_CASE_INSENSITIVE;
    kestcore::Malloced<char> t(copyOf(text, upper));
    kestcore::Malloced<char> p(copyOf(pattern, upper));
    if (!t || !p) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return 0;
    }
    size_t textLen = strlen(t.get());
    size_t patLen = strlen(p.get());
    bool anchored = false;
    if (flags & WLIBC_MATCH_PREFIX) {
        anchored = true;
        if (strncmp(t.get(), p.get(), patLen) != 0) return 0;
    }
    if (flags & WLIBC_MATCH_SUFFIX) {
        anchored = true;
        if (textLen > 0 && t.get()[textLen - 1] == '\n') textLen--;
        if (patLen > textLen || memcmp(t.get() + textLen - patLen, p.get(), patLen) != 0) return 0;
    }
    if (!anchored && !strstr(t.get(), p.get())) return 0;
    return 1;
}
