/*
 * Forks a child whose standard descriptors go to /dev/null; its other descriptors stay as
 * inherited.
 */
#include <unistd.h>

#include "kestcore/proc.h"
#include "kestcore_internal.h"
#include "proc_internal.h"

static const char kSource[] = "proc_fork_close_io";

pid_t WLIBCProcFork(void) {
    pid_t pid = fork();
    if (pid < 0) {
        KC_LOG(LOG_ERR, "fork error, errno=%m");
        return -1;
    }
    if (pid == 0) kestcore::nullStdio();
    return pid;
}
