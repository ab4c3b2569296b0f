/*
 * Removes index nItem - 1; for an empty list that is -1, which WLIBCSzListRemove rejects with
 * nullptr.
 */
#include "kestcore/list.h"
#include "kestcore_internal.h"

static const char kSource[] = "list_remove_last";

const char *WLIBCSzListRemoveLast(PWLIBSZLIST list) {
    if (!list) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return nullptr;
    }
    return WLIBCSzListRemove(list, list->nItem - 1);
}
