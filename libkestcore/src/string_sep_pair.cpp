#include <string.h>

#include "kestcore/str.h"
#include "kestcore_internal.h"

static const char kSource[] = "string_sep_pair";

// Pushes the trimmed key and the trimmed value of one key=value text; a later
// "=" stays in the value.
int WLIBCStrSepPair(const char *text, PWLIBSZLIST *pList) {
    if (!text || !pList || !*pList) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    kestcore::Malloced<char> copy(strdup(text));
    if (!copy) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    char *sign = strchr(copy.get(), '=');
    if (!sign) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    *sign = '\0';
    if (WLIBCStrTrimSpace(copy.get(), nullptr) <= 0) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    if (WLIBCSzListPush(pList, copy.get()) < 0) return -1;
    WLIBCStrTrimSpace(sign + 1, nullptr);
    if (WLIBCSzListPush(pList, sign + 1) < 0) return -1;
    return 0;
}
