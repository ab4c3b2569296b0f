/*
 * Appends by inserting at index nItem, one past the last item; null arguments give -1.
 */
#include "kestcore/list.h"
#include "kestcore_internal.h"

static const char kSource[] = "list_push";

int WLIBCSzListPush(PWLIBSZLIST *pList, const char *str) {
    if (!pList || !*pList || !str) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    return WLIBCSzListInsert(pList, (*pList)->nItem, str);
}
