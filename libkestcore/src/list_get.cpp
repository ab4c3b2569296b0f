/*
 * Answers a pointer into the list's own block, so it is valid no longer than that block: expanding
 * or freeing the list ends it.
 */
#include "kestcore/list.h"
#include "kestcore_internal.h"

static const char kSource[] = "list_get";

const char *WLIBCSzListGet(const WLIBSZLIST *list, int index) {
    if (!list || index < 0 || index >= list->nItem) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return nullptr;
    }
    return list->pszItem[index];
}
