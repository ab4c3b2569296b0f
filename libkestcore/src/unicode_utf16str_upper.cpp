/*
 * Upper-cases a terminated UTF-16 string in one pass, or in two when the first shows that the
 * buffer is too small. *pBuf must come from malloc, since it may be reallocated and replaced.
 */
#include <stdlib.h>
#include <unicode/ustring.h>

#include "kestcore/str.h"
#include "kestcore_internal.h"

static const char kSource[] = "unicode_utf16str_upper";

// Upper-cases with the root locale into *pBuf, growing it when too small.
int WLIBCUnicodeUtf16StrUpper(const UChar *src, UChar **pBuf, int capacity) {
    if (!src || !pBuf || !*pBuf || capacity < 1) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = u_strToUpper(*pBuf, capacity, src, -1, "", &status);
    // ICU reports the full length even on overflow. A length equal to the capacity is a success
    // without a terminator, so needed 3 in capacity 3 also grows the buffer, to 4.
    if (status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && needed >= capacity)) {
        // When this fails, the old block is still valid and remains in *pBuf for the caller to
        // free.
        UChar *grown = static_cast<UChar *>(realloc(*pBuf, (needed + 1) * sizeof(UChar)));
        if (!grown) {
            KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        *pBuf = grown;
        // ICU functions return at once when status already holds an error, so it must be cleared
        // before the second pass.
        status = U_ZERO_ERROR;
        needed = u_strToUpper(*pBuf, needed + 1, src, -1, "", &status);
    }
    if (U_FAILURE(status)) {
        KC_ERR(WLIBC_ERR_UNICODE);
        return -1;
    }
    return needed;
}
