#include <signal.h>

#include "kestcore/proc.h"
#include "kestcore_internal.h"
#include "proc_internal.h"

static const char kSource[] = "proc_signal_by_pid_file";

// A pid that now belongs to a process younger than the file is not signalled.
int WLIBCProcSignalByPidFile(const char *path, int sig) {
    if (!path || sig < 0) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    int pid = kestcore::currentPidOfFile(path);
    if (pid <= 0) {
        KC_ERR(WLIBC_ERR_OPEN);
        return -1;
    }
    if (kill(pid, sig) != 0) {
        KC_ERR(WLIBC_ERR_SYSCALL);
        return -1;
    }
    return 0;
}
