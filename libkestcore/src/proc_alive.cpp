#include <errno.h>
#include <signal.h>

#include "kestcore/proc.h"

// 1 when the process exists, even one this caller may not signal.
int WLIBCProcAlive(pid_t pid) {
    // 0 and negative values name process groups, never one process.
    if (pid <= 0) return 0;
    return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}
