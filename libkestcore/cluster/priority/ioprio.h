// The kernel's I/O priority calls for the calling process.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

namespace kestcluster {

constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioBestEffort = 2 << kIoprioClassShift;

inline int ioprioGet() { return static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, 0)); }
inline int ioprioSet(int value) {
    return static_cast<int>(syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, value));
}

}  // namespace kestcluster
