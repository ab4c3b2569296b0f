#include <string.h>

#include "kestcore/hardware.h"
#include "kestcore/proc.h"
#include "kestcore_internal.h"

// The first line of the kernel's version file, cut at the first "-j".
int KESTHwVersionGet(char *buf, int size) {
    if (!buf || size <= 0) return -1;
    memset(buf, 0, static_cast<size_t>(size));
    kestcore::File in(fopen(KEST_HW_VERSION_FILE, "re"));
    if (!in || !WLIBCProcFgets(buf, size, in.get())) return -1;
    if (char *cut = strstr(buf, "-j")) *cut = '\0';
    return 0;
}
