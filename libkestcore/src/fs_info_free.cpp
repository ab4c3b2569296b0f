/*
 * Releases one record made by FSInfoGetAll; null does nothing.
 */
#include <stdlib.h>

#include "kestcore/fs.h"

void FSInfoFree(FS_INFO *info) { free(info); }
