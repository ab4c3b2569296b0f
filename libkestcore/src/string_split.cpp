/*
 * Splits a private copy, because strsep writes terminators into the text it cuts.
 */
#include "string_split.h"

#include <string.h>

#include "kestcore/str.h"
#include "kestcore_internal.h"

namespace kestcore {

int splitInto(const char *str, const char *seps, PWLIBSZLIST *pList, bool skipEmpty) {
    Malloced<char> copy(strdup(str));
    if (!copy) return -WLIBC_ERR_OUT_OF_MEMORY;
    // strsep moves the cursor and finally sets it to null, so copy keeps the start of the block
    // for freeing.
    char *cursor = copy.get();
    int count = 0;
    char *token;
    while ((token = skipEmpty ? WLIBCStrSepNonEmpty(&cursor, seps) : strsep(&cursor, seps))) {
        // Tokens pushed before the failure are not taken back from the list.
        if (WLIBCSzListPush(pList, token) < 0) return -1;
        count++;
    }
    return count;
}

}  // namespace kestcore
