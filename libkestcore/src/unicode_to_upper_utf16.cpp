/*
 * Does the shared first half of the UTF-8 functions: it widens the text to UTF-16, then lets
 * WLIBCUnicodeUtf16StrUpper upper-case it. On failure *upper stays null; on success the caller
 * frees it.
 */
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unicode/ustring.h>

#include "kestcore/str.h"
#include "kestcore_internal.h"
#include "unicode_internal.h"

namespace kestcore {

int utf8ToUpperUtf16(const char *src, UChar **upper, int *upperLen) {
    *upper = nullptr;
    size_t bytes = strlen(src);
    // Keeps 2 * bytes + 1 within int, here and for the second buffer below.
    if (bytes > static_cast<size_t>(INT_MAX / 2 - 1)) return WLIBC_ERR_BAD_PARAMETERS;
    // A UTF-8 text never needs more UTF-16 units than it has bytes, so the terminator that the
    // upper-casing step relies on always fits.
    int wideCap = static_cast<int>(2 * bytes + 1);
    Malloced<UChar> wide(static_cast<UChar *>(malloc(wideCap * sizeof(UChar))));
    if (!wide) return WLIBC_ERR_OUT_OF_MEMORY;
    int32_t wideLen = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(wide.get(), wideCap, &wideLen, src, static_cast<int32_t>(bytes), &status);
    if (U_FAILURE(status)) return WLIBC_ERR_UNICODE;
    // Only a first guess, since upper-casing can lengthen text: U+0390 becomes three units, which
    // with the terminator overruns the three allotted here. The callee then grows the buffer
    // through address().
    int upperCap = 2 * wideLen + 1;
    Malloced<UChar> up(static_cast<UChar *>(malloc(upperCap * sizeof(UChar))));
    if (!up) return WLIBC_ERR_OUT_OF_MEMORY;
    int len = WLIBCUnicodeUtf16StrUpper(wide.get(), up.address(), upperCap);
    if (len < 0) return WLIBCErrGet() ? WLIBCErrGet() : WLIBC_ERR_UNICODE;
    *upperLen = len;
    *upper = up.release();
    return 0;
}

}  // namespace kestcore
