#include <stdarg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "kestcore/credentials.h"
#include "kestcore/proc.h"
#include "kestcore_internal.h"
#include "proc_internal.h"

static const char kSource[] = "proc_execl";

namespace {

int execVector(const char *path, int flags, std::vector<char *> &argv) {
    kestcore::ChildWaitGuard guard;
    pid_t pid = WLIBCProcForkEx(flags);
    if (pid < 0) {
        KC_ERR(WLIBC_ERR_WAIT);
        return -1;
    }
    if (pid == 0) {
        if (!(flags & WLIBC_FORK_AS_FILE_OWNER) || ResetCredentialsToFileOwner(path, true))
            execv(path, argv.data());
        _exit(255);
    }
    // A detached program is not ours to wait for.
    if (flags & WLIBC_FORK_DETACH) return 0;
    int status = 0;
    if (kestcore::waitRetrying(pid, &status) < 0) {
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
    std::vector<char *> argv{const_cast<char *>(path)};
    va_list ap;
    va_start(ap, flags);
    while (char *arg = va_arg(ap, char *)) argv.push_back(arg);
    va_end(ap);
    argv.push_back(nullptr);
    return execVector(path, flags, argv);
}

int WLIBCExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
              const char *arg4) {
    return WLIBCExecl(path, WLIBC_EXEC_FLAGS, arg1, arg2, arg3, arg4, static_cast<char *>(nullptr));
}
