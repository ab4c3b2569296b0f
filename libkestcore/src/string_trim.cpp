/*
 * Trims the characters of set, or blanks when set is null, from both ends through trimInto,
 * leaving quotes alone; a null dst trims src in place.
 */
#include "kestcore/str.h"
#include "kestcore_internal.h"
#include "string_trim_common.h"

static const char kSource[] = "string_trim";

int WLIBCStrTrim(char *src, char *dst, const char *set) {
    if (!src) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    int len = kestcore::trimInto(src, dst, set ? set : kestcore::kBlanks, false);
    if (len < 0) KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
    return len;
}
