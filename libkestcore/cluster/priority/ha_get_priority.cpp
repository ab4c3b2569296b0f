#include <errno.h>
#include <sys/resource.h>

#include "cluster_internal.h"
#include "ioprio.h"

static const char kSource[] = "ha_get_priority";

namespace {

bool readNumber(const char *path, int *out) {
    kestcore::File in(fopen(path, "re"));
    return in && fscanf(in.get(), "%d", out) == 1;
}

}  // namespace

// Only one OOM value is filled: oom_score_adj, or oom_adj on a kernel
// without it.
int HAGetPriority(int *nice, int *ioPriority, int *oomScoreAdj, int *oomAdj) {
    if (!nice || !ioPriority || !oomScoreAdj || !oomAdj) {
        KC_ERR(WLIBC_ERR_BAD_PARAMETERS);
        return 0;
    }
    errno = 0;
    int value = getpriority(PRIO_PROCESS, 0);
    int io = kestcluster::ioprioGet();
    // Values that could not be read must never be "restored" later.
    if ((value == -1 && errno != 0) || io < 0) {
        KC_ERR(WLIBC_ERR_SYSCALL);
        return 0;
    }
    *nice = value;
    *ioPriority = io;
    if (readNumber("/proc/self/oom_score_adj", oomScoreAdj)) return 1;
    if (readNumber("/proc/self/oom_adj", oomAdj)) return 1;
    KC_ERR(WLIBC_ERR_SHORT_READ);
    return 0;
}
