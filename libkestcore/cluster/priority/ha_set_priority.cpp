/*
 * Applies a nice value, an I/O priority and an OOM setting to the calling process. The OOM setting
 * goes to oom_score_adj if possible and otherwise to the older oom_adj; INT_MIN marks a value that
 * is not available.
 */
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/resource.h>

#include "cluster_internal.h"
#include "ioprio.h"

static const char kSource[] = "ha_set_priority";

namespace {

bool writeNumber(const char *path, int value) {
    // The longest int takes 11 characters, so with newline and terminator 13 of the 16 bytes are
    // used.
    char text[16];
    int len = snprintf(text, sizeof(text), "%d\n", value);
    kestcore::Fd fd(open(path, O_WRONLY | O_CLOEXEC));
    return fd.get() >= 0 && write(fd.get(), text, static_cast<size_t>(len)) == len;
}

}  // namespace

// Failures are only recorded: the caller goes on at whatever priority it has.
void HASetPriority(int nice, int ioPriority, int oomScoreAdj, int oomAdj) {
    if (setpriority(PRIO_PROCESS, 0, nice) != 0) KC_ERR(WLIBC_ERR_SYSCALL);
    // A value without a class gets best effort, since the kernel refuses a level without one: 4
    // becomes 0x4004.
    if ((ioPriority >> kestcluster::kIoprioClassShift) == 0)
        ioPriority |= kestcluster::kIoprioBestEffort;
    if (kestcluster::ioprioSet(ioPriority) != 0) KC_ERR(WLIBC_ERR_SYSCALL);
    if (oomScoreAdj == INT_MIN)
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
    else if (writeNumber("/proc/self/oom_score_adj", oomScoreAdj))
        return;
    if (oomAdj == INT_MIN)
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
    else if (writeNumber("/proc/self/oom_adj", oomAdj))
        return;
    KC_ERR(WLIBC_ERR_WRITE);
}
