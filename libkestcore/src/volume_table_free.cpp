/*
 * Frees a list of table rows; a null list is fine.
 */
#include <stdlib.h>

#include "kestcore/volume.h"

void KESTVolumeTableFree(KESTVolumeTableRow *rows) {
    while (rows) {
        KESTVolumeTableRow *next = rows->next;
        free(rows);
        rows = next;
    }
}
