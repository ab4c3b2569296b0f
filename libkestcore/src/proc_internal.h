// Shared pieces of the process functions.
#pragma once

#include <signal.h>
#include <stdarg.h>
#include <sys/types.h>
#include <time.h>

namespace kestcore {

// Clears the no-zombie flag of SIGCHLD for its lifetime, so that the caller
// can wait for its own child, and sets it again afterwards.
class ChildWaitGuard {
public:
    ChildWaitGuard();
    ~ChildWaitGuard();
    ChildWaitGuard(const ChildWaitGuard &) = delete;
    ChildWaitGuard &operator=(const ChildWaitGuard &) = delete;

private:
    struct sigaction saved_;
    bool restore_ = false;
};

// A malloc'd argument vector {path, the arguments up to the first null,
// null}; null when memory runs out.
char **argvOf(const char *path, va_list args);

// Waits for pid, repeating waits that a signal interrupts; waitpid's result.
pid_t waitRetrying(pid_t pid, int *status);

// Connects /dev/null to standard input, output and error.
void nullStdio();

// True when the process pid started after the time given (its pid was
// reused since a pid file of that time was written).
bool pidStartedAfter(pid_t pid, time_t when);

// The pid that a pid file names, or 0 when the file's pid now belongs to a
// process younger than the file; as WLIBCProcPidFileRead otherwise.
int currentPidOfFile(const char *path);

}  // namespace kestcore
