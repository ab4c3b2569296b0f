/*
 * Joins a list's items with a separator into the caller's buffer and answers the text's length.
 * The buffer is zeroed first, which also supplies the terminator.
 */
#include <string.h>

#include "kestcore/list.h"
#include "kestcore_internal.h"

static const char kSource[] = "list_dump2str";

int WLIBCSzListDump2Str(const WLIBSZLIST *list, const char *sep, char *buf, int size) {
    if (!list || !sep || !buf || size < 1) {
        KC_LOG(LOG_ERR, "Parameter error");
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    memset(buf, 0, size);
    size_t sepLen = strlen(sep);
    size_t total = 0;
    for (int i = 0; i < list->nItem; i++) {
        size_t itemLen = strlen(list->pszItem[i]);
        size_t add = itemLen + (i > 0 ? sepLen : 0);
        // Equality fails too, to leave the terminator its byte: "a" and "b" joined by "," take 3
        // characters and need a size of 4. On failure the items already copied stay in the buffer.
        if (total + add >= static_cast<size_t>(size)) {
            KC_ERR(WLIBC_ERR_TEXT_TOO_LONG);
            return -1;
        }
        if (i > 0 && sepLen) memcpy(buf + total, sep, sepLen);
        memcpy(buf + total + (i > 0 ? sepLen : 0), list->pszItem[i], itemLen);
        total += add;
    }
    return static_cast<int>(total);
}
