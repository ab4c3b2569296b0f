/*
 * Upper-cases UTF-8 by way of UTF-16: utf8ToUpperUtf16 does the case mapping, and the result is
 * converted back into a scratch buffer. Only a complete result is copied to the caller, so dst
 * holds either the whole text or an empty string.
 */
#include <limits.h>
#include <string.h>
#include <unicode/ustring.h>

#include "kestcore/str.h"
#include "kestcore_internal.h"
#include "unicode_internal.h"

static const char kSource[] = "unicode_utf8str_upper";

// Answers the UTF-8 length of the upper-case text; the destination receives
// it only when it fits with its terminator (size 0 asks for the length).
int WLIBCUnicodeUtf8StrUpper(const char *src, char *dst, int size) {
    if (!src || size < 0 || (size > 0 && !dst)) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    // dst is emptied before src is read, so the two must be separate buffers.
    if (size > 0) dst[0] = '\0';
    if (!*src) return 0;
    kestcore::Malloced<UChar> upper;
    int upperLen = 0;
    int rc = kestcore::utf8ToUpperUtf16(src, upper.address(), &upperLen);
    if (rc != 0) {
        KC_ERR(rc);
        return -1;
    }
    // Keeps 6 * upperLen + 1 within int. One UTF-16 unit needs at most three UTF-8 bytes, so the
    // buffer always has room for the text and its terminator.
    if (upperLen > (INT_MAX - 1) / 6) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int outCap = 6 * upperLen + 1;
    kestcore::Malloced<char> out(static_cast<char *>(malloc(outCap)));
    if (!out) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int32_t outLen = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.get(), outCap, &outLen, upper.get(), upperLen, &status);
    if (U_FAILURE(status)) {
        KC_ERR(WLIBC_ERR_UNICODE);
        return -1;
    }
    // A result of 7 bytes needs size 8: with size 7 dst stays empty and the answer is still 7,
    // which tells the caller to retry with a larger buffer.
    if (size > 0 && outLen < size) memcpy(dst, out.get(), outLen + 1);
    return outLen;
}
