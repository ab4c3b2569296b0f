/*
 * Forks and prepares the child as the flags ask before the caller's code goes on in it. With
 * WLIBC_FORK_DETACH the child forks again and exits, so the process that goes on is a grandchild
 * the caller cannot wait for. Steps placed before that second fork are inherited by the
 * grandchild; setsid and chdir run in the grandchild itself.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "kestcore/file_lock.h"
#include "kestcore/proc.h"
#include "kestcore_internal.h"
#include "proc_internal.h"

static const char kSource[] = "proc_fork";

namespace {

void keepOnlyPath() {
    const char *path = getenv("PATH");
    // Copied before clearenv, as path points into the environment being cleared. An unset PATH
    // stays unset.
    std::string saved = path ? path : "";
    clearenv();
    if (path) setenv("PATH", saved.c_str(), 1);
}

void closeFdsFrom3() {
    struct rlimit limit;
    long max = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                   ? static_cast<long>(limit.rlim_cur)
                   : sysconf(_SC_OPEN_MAX);
    // Closes by number without asking which are open: a limit of 1024 covers 3 to 1023, and close
    // just fails on unused ones.
    for (long fd = 3; fd < max; fd++) close(static_cast<int>(fd));
}

// Applies the flags in the child, in their fixed order.
void prepareChild(int flags) {
    if (flags & WLIBC_FORK_NORMAL_PRIORITY) setpriority(PRIO_PROCESS, 0, 0);
    if (flags & WLIBC_FORK_CLEAR_ENV) keepOnlyPath();
    if (flags & (WLIBC_FORK_CLOSE_LOCKS | WLIBC_FORK_CLOSE_FDS)) WLIBCFileLockCloseAll();
    if (flags & WLIBC_FORK_NULL_STDIO) kestcore::nullStdio();
    if (flags & WLIBC_FORK_CLOSE_FDS) closeFdsFrom3();
    if (flags & WLIBC_FORK_DETACH) {
        pid_t pid = fork();
        if (pid < 0) {
            KC_LOG(LOG_ERR, "Failed to fork(). errno=[%d/%m]", errno);
            _exit(255);
        }
        // _exit skips the exit handlers and stdio flushing that belong to the original process.
        if (pid > 0) _exit(0);
        usleep(1);
    }
    if (flags & WLIBC_FORK_SETSID) setsid();
    if (flags & WLIBC_FORK_CHDIR_ROOT) (void)!chdir("/");
}

}  // namespace

// Parent: the child's pid, or with 0x40 1 once the middle child exited with 0
// (-1 otherwise). Child or grandchild: 0.
pid_t WLIBCProcForkEx(int flags) {
    // Empties the stdio output buffers first; otherwise parent and child could each write the same
    // pending text.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        KC_ERR(WLIBC_ERR_FORK);
        return -1;
    }
    if (pid == 0) {
        prepareChild(flags);
        return 0;
    }
    if (!(flags & WLIBC_FORK_DETACH)) return pid;
    int status = 0;
    // ECHILD means the middle child's status was already discarded or collected, which is taken as
    // success.
    if (kestcore::waitRetrying(pid, &status) < 0) return errno == ECHILD ? 1 : -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}
