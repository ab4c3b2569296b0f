/*
 * Frees a volume list, reading each link before its node goes.
 */
#include <stdlib.h>

#include "kestcore/volume.h"

void KESTMountVolInfoFree(KESTVOLINFOLIST *list) {
    while (list) {
        KESTVOLINFOLIST *next = list->next;
        free(list);
        list = next;
    }
}
