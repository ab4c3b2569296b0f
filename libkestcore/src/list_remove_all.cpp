/*
 * Empties the list in place, passing its current nSize and fMode on; null does nothing.
 */
#include "list_internal.h"

void WLIBCSzListRemoveAll(PWLIBSZLIST list) {
    if (!list) return;
    kestcore::listInitEmpty(list, list->nSize, list->fMode);
}
