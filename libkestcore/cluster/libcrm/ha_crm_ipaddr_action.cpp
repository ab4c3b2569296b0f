/*
 * Runs the IP address agent directly with "start" or "stop" and waits for it; only a normal exit
 * with status 0 counts as success.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "crm_internal.h"

static const char kSource[] = "libcrm";

bool HACrmIPaddrAction(int stop) {
    const char *action = stop ? "stop" : "start";
    pid_t pid = fork();
    if (pid < 0) {
        HA_ERR("Failed to fork process: %m");
        return false;
    }
    if (pid == 0) {
        char *const argv[] = {const_cast<char *>(HA_CRM_IPADDR_AGENT), const_cast<char *>(action),
                              nullptr};
        // This is the agent's whole environment: nothing is inherited, PATH included.
        char *const env[] = {const_cast<char *>("OCF_ROOT=" HA_CRM_OCF_ROOT), nullptr};
        execve(HA_CRM_IPADDR_AGENT, argv, env);
        // Reached only when execve fails; _exit leaves the stdio buffers copied from the parent
        // unflushed.
        _exit(1);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
