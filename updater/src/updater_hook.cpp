// The update hooks: fixed tables of actions, each run in a child process so
// that a crashing action cannot take the updater with it.
#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestcore/file.h"
#include "kestcore/proc.h"
#include "updater/updater_hooks.h"
#include "updater_internal.h"

// Walks one action table from top to bottom for the pre or post phase. UPDTRunHooks reads the
// build number once, UPDTRunHookEntry decides by version whether a row applies, and UPDTForkAction
// runs it and waits. Only an exit status comes back, so changes an action makes in its own memory
// never reach the updater.
static const char kSource[] = "updater_hook.c";

namespace {

const char kVersionFile[] = "/etc.defaults/VERSION";

int noAction(void) { return 0; }

// Order matters: a failing hard row keeps the rows below it from running. The null action ends the
// table.
const UPDTHookEntry kPreHooks[] = {
    {0, noAction, UPDT_HOOK_HARD},
    {0, UPDTHAPreHook, UPDT_HOOK_HARD},
    {23722, UpdateKestPKIVaultKey, UPDT_HOOK_SOFT},
    {0, nullptr, 0},
};

const UPDTHookEntry kPostHooks[] = {
    {0, noAction, UPDT_HOOK_HARD},
    {0, nullptr, 0},
};

// Returns 0 when the number can't be read; no row version is below 0, so versioned rows then run.
uint32_t currentBuild() {
    char build[16] = "";
    int n = WLIBCFileGetKeyValue(kVersionFile, "buildnumber", build, sizeof build, 0);
    if (n <= 0 || n > static_cast<int>(sizeof build)) {
        UPDT_ERR("Failed to get buildnum from %s", kVersionFile);
        return 0;
    }
    return static_cast<uint32_t>(strtol(build, nullptr, 10));
}

}  // namespace

int UPDTForkAction(UPDTHookAction action) {
    pid_t pid = WLIBCProcFork();
    if (pid < 0) {
        UPDT_ERR("fork failed");
        return -1;
    }
    // _exit skips the exit handlers and stdio buffers inherited from the parent. Only the low 8
    // bits survive, so -1 arrives as 255.
    if (pid == 0) _exit(action ? action() : -1);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            UPDT_ERR("fork failed");
            return -1;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A hook that crashed did not do its work.
    int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    UPDT_ERR("hook action killed by signal %d", sig);
    // Nonzero even without a signal number; signal 11 gives 139.
    return 128 + sig;
}

int UPDTRunHookEntry(const UPDTHookEntry *row, uint32_t build) {
    if (!row || !row->action) {
        UPDT_ERR("bad parameter");
        return -1;
    }
    if (row->version != 0) {
        // Version 23722 still runs on build 23722 and is skipped from 23723 on.
        if (row->version < build) return 0;
        UPDT_ERR("execute hook action for version: %d", static_cast<int>(row->version));
    }
    int result = UPDTForkAction(row->action);
    if (result != 0) UPDT_ERR("failed to execute action: %d", static_cast<int>(row->version));
    return result;
}

int UPDTRunHooks(int pre) {
    uint32_t build = currentBuild();
    for (const UPDTHookEntry *row = pre ? kPreHooks : kPostHooks; row->action; row++) {
        int result = UPDTRunHookEntry(row, build);
        if (result == 0) continue;
        // Post-hook failures are only logged, whatever the row's type.
        if (!pre) {
            UPDT_ERR("post-hook of version %d failed, err=%d", static_cast<int>(row->version),
                     result);
        } else if (row->type == UPDT_HOOK_HARD) {
            UPDT_ERR("upgrade flow is interruptted by hard type pre-hook, err=%d", result);
            return result;
        }
    }
    return 0;
}
