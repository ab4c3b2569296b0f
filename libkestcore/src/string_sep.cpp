/*
 * Splits text into a list at any of the separator characters through splitInto: "a,,b" at ","
 * gives three fields, and an empty text gives one empty field.
 */
#include "kestcore/str.h"
#include "kestcore_internal.h"
#include "string_split.h"

static const char kSource[] = "string_sep";

// Every field counts, empty ones included.
int WLIBCStrSep(const char *str, const char *seps, PWLIBSZLIST *pList) {
    if (!str || !seps || !pList || !*pList) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    // A plain -1 means a push failed and is passed on as it is; anything lower is a negated error
    // code, recorded here.
    int n = kestcore::splitInto(str, seps, pList, false);
    if (n < -1) {
        KC_ERR(-n);
        return -1;
    }
    return n;
}
