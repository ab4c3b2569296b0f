#include <errno.h>
#include <stdarg.h>
#include <syslog.h>

#include "kestcore/cluster.h"

void HALogPrint(int priority, const char *format, ...) {
    // openlog may touch errno, which a "%m" in the format still wants.
    int saved = errno;
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    errno = saved;
    va_list args;
    va_start(args, format);
    vsyslog(priority, format, args);
    va_end(args);
}
