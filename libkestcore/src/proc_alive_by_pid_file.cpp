#include <signal.h>

#include "kestcore/proc.h"
#include "proc_internal.h"

// 1 when the file names a living process that it was written for.
int WLIBCProcAliveByPidFile(const char *path) {
    int pid = kestcore::currentPidOfFile(path);
    return pid > 0 && kill(pid, 0) == 0 ? 1 : 0;
}
