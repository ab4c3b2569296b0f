/*
 * Compares two UTF-8 strings by upper-casing both through utf8ToUpperUtf16 and handing the results
 * to the shared collator. Full case mapping applies, so "straße" and "STRASSE" compare equal.
 */
#include <stdlib.h>
#include <unicode/ucol.h>

#include "kestcore/str.h"
#include "kestcore_internal.h"
#include "unicode_internal.h"

static const char kSource[] = "unicode_utf8str_case_cmp";

// Collation order of the upper-case forms: strings that differ only in case
// compare equal. -2 on failure.
int WLIBCUnicodeUtf8StrCaseCmp(const char *a, const char *b) {
    // Failure is -2 because -1 already means that a sorts before b.
    if (!a || !b) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -2;
    }
    // The collator is kept for the whole process and must not be closed here.
    UCollator *collator = WLIBCUnicodeOpenCollator();
    if (!collator) return -2;
    kestcore::Malloced<UChar> upperA, upperB;
    int lenA = 0, lenB = 0;
    int rc = kestcore::utf8ToUpperUtf16(a, upperA.address(), &lenA);
    // The second conversion is skipped after a failed first one, so rc keeps the first error.
    if (rc == 0) rc = kestcore::utf8ToUpperUtf16(b, upperB.address(), &lenB);
    if (rc != 0) {
        KC_ERR(rc);
        return -2;
    }
    switch (ucol_strcoll(collator, upperA.get(), lenA, upperB.get(), lenB)) {
        case UCOL_LESS:
            return -1;
        case UCOL_GREATER:
            return 1;
        default:
            return 0;
    }
}
