#include <errno.h>

#include "kestcore/proc.h"
#include "kestcore_internal.h"

static const char kSource[] = "proc_fgets";

// fgets, retried while a signal interrupts it; errno stays as the caller had it.
char *WLIBCProcFgets(char *buf, int size, FILE *stream) {
    if (!buf || !stream || size < 1) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return nullptr;
    }
    int saved = errno;
    char *rc = nullptr;
    for (int attempt = 0; attempt <= 3; attempt++) {
        errno = 0;
        rc = fgets(buf, size, stream);
        if (rc || errno != EINTR) break;
        clearerr(stream);
    }
    errno = saved;
    return rc;
}
