// The end of a forked worker whose result is an engine code.
#pragma once

#include <unistd.h>

namespace KestBtrfsReplica {

// Only the low byte of an exit status survives: a failure whose low byte is
// 0 exits with 255, so that it never reads as success.
inline int workerExitStatus(int result) {
    const int low = result & 0xff;
    return result != 0 && low == 0 ? 255 : low;
}

[[noreturn]] inline void exitWorker(int result) { _exit(workerExitStatus(result)); }

}  // namespace KestBtrfsReplica
