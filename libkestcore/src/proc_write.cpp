#include <errno.h>
#include <unistd.h>

#include "kestcore/proc.h"
#include "kestcore_internal.h"

static const char kSource[] = "proc_write";

// write, retried while a signal interrupts it; errno stays as the caller had it.
ssize_t WLIBCProcWrite(int fd, const void *buf, size_t len) {
    if (fd < 0 || !buf || len == 0) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    int saved = errno;
    ssize_t rc = -1;
    for (int attempt = 0; attempt <= 3; attempt++) {
        rc = write(fd, buf, len);
        if (rc >= 0 || errno != EINTR) break;
    }
    errno = saved;
    return rc;
}
