/*
 * Finds the kept range inside src first and moves it to dst afterwards, so trimming in place
 * works.
 */
#include "string_trim_common.h"

#include <string.h>

namespace kestcore {

int trimInto(char *src, char *dst, const char *set, bool dropQuotes) {
    size_t srcLen = strlen(src);
    // A dst inside src past its start is refused, the terminator's position included; dst equal to
    // src is allowed.
    if (dst && dst != src && dst > src && dst <= src + srcLen) return -1;
    if (!dst) dst = src;
    const char *begin = src + strspn(src, set);
    // Reaching the terminator means that src is empty or made up of set characters alone.
    if (!*begin) {
        *dst = '\0';
        return 0;
    }
    const char *end = src + srcLen;  // one past the last kept character
    while (end > begin && strchr(set, end[-1])) end--;
    // Two characters are needed so that a lone quote is not taken for a pair. Blanks inside the
    // quotes stay: "\" a \"" becomes " a ", length 3.
    if (dropQuotes && end - begin >= 2 && *begin == '"' && end[-1] == '"') {
        begin++;
        end--;
    }
    size_t len = static_cast<size_t>(end - begin);
    // The ranges may overlap when trimming in place, which memcpy does not allow.
    memmove(dst, begin, len);
    dst[len] = '\0';
    return static_cast<int>(len);
}

}  // namespace kestcore
