/*
 * Helps a parent collect its child's status, builds argument vectors for exec, points the standard
 * descriptors at /dev/null and tells whether a pid file is stale. The stale check runs from
 * currentPidOfFile through pidStartedAfter to processStart, which works out the start time from
 * /proc. When that time cannot be read, the pid counts as current. ChildWaitGuard changes the
 * SIGCHLD action of the whole process, so it has to outlive the wait it protects.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kestcore/proc.h"
#include "proc_internal.h"

namespace kestcore {

ChildWaitGuard::ChildWaitGuard() {
    // With SA_NOCLDWAIT set the kernel discards the exit status and waitpid ends in ECHILD.
    if (sigaction(SIGCHLD, nullptr, &saved_) == 0 && (saved_.sa_flags & SA_NOCLDWAIT)) {
        struct sigaction cleared = saved_;
        cleared.sa_flags &= ~SA_NOCLDWAIT;
        restore_ = sigaction(SIGCHLD, &cleared, nullptr) == 0;
    }
}

ChildWaitGuard::~ChildWaitGuard() {
    // Writes saved_ back only if the constructor really changed the action.
    if (restore_) sigaction(SIGCHLD, &saved_, nullptr);
}

char **argvOf(const char *path, va_list args) {
    va_list counting;
    // The count walks a copy, because args itself is still needed to fetch the values.
    va_copy(counting, args);
    size_t count = 1;
    while (va_arg(counting, char *)) count++;
    va_end(counting);
    // One slot more than count, for the closing null. The caller frees the vector but not the
    // strings, which are not copied.
    char **argv = static_cast<char **>(malloc((count + 1) * sizeof(char *)));
    if (!argv) return nullptr;
    argv[0] = const_cast<char *>(path);
    for (size_t i = 1; i < count; i++) argv[i] = va_arg(args, char *);
    argv[count] = nullptr;
    return argv;
}

pid_t waitRetrying(pid_t pid, int *status) {
    pid_t rc;
    do {
        rc = waitpid(pid, status, 0);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

void nullStdio() {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    for (int std = 0; std <= 2; std++)
        if (fd != std) dup2(fd, std);
    // If a standard descriptor was closed, open may have returned 0 to 2; that one is now in use
    // and must stay open.
    if (fd > 2) close(fd);
}

// Start of a process in seconds since the epoch, or -1.
static time_t processStart(pid_t pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", static_cast<int>(pid));
    FILE *f = fopen(path, "re");
    if (!f) return -1;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = '\0';
    // The command name may hold blanks and parentheses: fields follow the last ")".
    char *p = strrchr(buf, ')');
    if (!p) return -1;
    unsigned long long startTicks = 0;
    // Field 22 (starttime) is the 20th after the command name.
    if (sscanf(p + 2,
               "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
               &startTicks) != 1)
        return -1;
    FILE *s = fopen("/proc/stat", "re");
    if (!s) return -1;
    char line[256];
    long long bootTime = -1;
    while (fgets(line, sizeof(line), s)) {
        if (sscanf(line, "btime %lld", &bootTime) == 1) break;
    }
    fclose(s);
    long hz = sysconf(_SC_CLK_TCK);
    if (bootTime < 0 || hz <= 0) return -1;
    // Start ticks count from boot: at 100 ticks a second, 12345 ticks add 123 seconds to bootTime.
    return static_cast<time_t>(bootTime + static_cast<long long>(startTicks / hz));
}

bool pidStartedAfter(pid_t pid, time_t when) {
    // For a file time of 1000, a start at 1002 is still accepted and one at 1003 counts as later.
    time_t start = processStart(pid);
    // Boot time and start ticks are whole seconds apart: allow for rounding.
    return start >= 0 && start > when + 2;
}

int currentPidOfFile(const char *path) {
    int pid = WLIBCProcPidFileRead(path);
    struct stat st;
    if (pid > 0 && stat(path, &st) == 0 && pidStartedAfter(pid, st.st_mtime)) return 0;
    return pid;
}

}  // namespace kestcore
