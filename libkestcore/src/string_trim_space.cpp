#include "kestcore/str.h"
#include "kestcore_internal.h"
#include "string_trim_common.h"

static const char kSource[] = "string_trim_space";

// Drops blanks at both ends, then one pair of enclosing double quotes.
int WLIBCStrTrimSpace(char *src, char *dst) {
    if (!src) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    int len = kestcore::trimInto(src, dst, kestcore::kBlanks, true);
    if (len < 0) KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
    return len;
}
