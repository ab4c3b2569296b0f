/*
 * One free is enough, because the texts lie inside the list's block.
 */
#include <stdlib.h>

#include "kestcore/list.h"

void WLIBCSzListFree(PWLIBSZLIST list) { free(list); }
