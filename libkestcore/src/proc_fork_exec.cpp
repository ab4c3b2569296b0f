#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestcore/proc.h"
#include "proc_internal.h"

// With wait: the program's exit status, -1 when it was killed or on failure.
// Without: 0 once started (detached, so it leaves no zombie), -1 otherwise.
int WLIBCProcForkExec(const char *path, char *const argv[], int wait) {
    if (!path || !argv) return -1;
    kestcore::ChildWaitGuard guard;
    pid_t pid = WLIBCProcForkEx(wait ? 0 : WLIBC_FORK_DETACH);
    if (pid < 0) return -1;
    if (pid == 0) {
        kestcore::nullStdio();
        execv(path, argv);
        abort();
    }
    if (!wait) return pid == 1 ? 0 : -1;
    int status = 0;
    if (kestcore::waitRetrying(pid, &status) < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}
