// The shell sees a program's result only modulo 256. A failure whose low byte
// is 0 (1024, 3328, ...) would reach it as success: it exits with 255.
#pragma once

namespace KestBtrfsReplicaTool {

inline int shellExitStatus(int result) {
    if (result != 0 && (result & 0xff) == 0) return 255;
    return result;
}

}  // namespace KestBtrfsReplicaTool
