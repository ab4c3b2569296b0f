// The start and end of a forked worker whose result is an engine code.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace KestBtrfsReplica {

// Only the low byte of an exit status survives: a failure whose low byte is
// 0 exits with 255, so that it never reads as success.
inline int workerExitStatus(int result) {
    const int low = result & 0xff;
    return result != 0 && low == 0 ? 255 : low;
}

// A worker reports only through its status file and the log. It lets go of
// the caller's terminal or pipe, so that whoever reads the caller's output
// sees its end when the caller returns, not when the transfer does.
inline void detachWorkerStdio() {
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(devNull, fd);
    close(devNull);
}

[[noreturn]] inline void exitWorker(int result) { _exit(workerExitStatus(result)); }

}  // namespace KestBtrfsReplica
