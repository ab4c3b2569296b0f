/*
 * Runs a program in a child and turns its end into a return value. WLIBCExec and WLIBCExecl
 * collect the arguments into a vector that execVector passes to execv. Failures to fork or wait,
 * and death by a signal, give -1.
 */
#include <stdarg.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestcore/credentials.h"
#include "kestcore/proc.h"
#include "kestcore_internal.h"
#include "proc_internal.h"

static const char kSource[] = "proc_execl";

namespace {

int execVector(const char *path, int flags, char *const argv[]) {
    kestcore::ChildWaitGuard guard;
    pid_t pid = WLIBCProcForkEx(flags);
    if (pid < 0) {
        KC_ERR(WLIBC_ERR_WAIT);
        return -1;
    }
    // Credentials change in the child only, so the caller keeps its own; if the change fails, the
    // program is not run.
    if (pid == 0) {
        if (!(flags & WLIBC_FORK_AS_FILE_OWNER) || ResetCredentialsToFileOwner(path, true))
            execv(path, argv);
        // Reached when execv or the change of owner failed; the caller sees 255, just as if the
        // program had exited with it.
        _exit(255);
    }
    // A detached program is not ours to wait for.
    if (flags & WLIBC_FORK_DETACH) return 0;
    int status = 0;
    if (kestcore::waitRetrying(pid, &status) < 0) {
        // The child is gone but its status was not kept for us, so this counts as success.
        if (errno == ECHILD) return 0;
        KC_ERR(WLIBC_ERR_WAIT);
        return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    KC_ERR(WLIBC_ERR_WAIT);
    return -1;
}

}  // namespace

// Runs path (no PATH search, no shell) with the arguments up to the first
// null and answers its exit status.
int WLIBCExecl(const char *path, int flags, ...) {
    if (!path) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return -1;
    }
    va_list ap;
    va_start(ap, flags);
    kestcore::Malloced<char *> argv(kestcore::argvOf(path, ap));
    va_end(ap);
    if (!argv) {
        KC_ERR(WLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    return execVector(path, flags, argv.get());
}

int WLIBCExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
              const char *arg4) {
    // The first null among arg1 to arg4 ends the list: with arg2 null, arg3 and arg4 are not
    // passed.
    return WLIBCExecl(path, WLIBC_EXEC_FLAGS, arg1, arg2, arg3, arg4, static_cast<char *>(nullptr));
}
