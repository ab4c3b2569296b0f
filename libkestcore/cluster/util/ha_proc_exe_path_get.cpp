/*
 * Reads the "exe" link of a process under "/proc" to find the program it runs.
 */
#include <errno.h>
#include <unistd.h>

#include "cluster_internal.h"

static const char kSource[] = "util";

int HAProcExePathGet(int pid, char *buf, int size) {
    char path[1024];
    if (HASnprintf(path, sizeof(path), "/proc/%d/exe", pid) < 0) {
        HA_ERR("Failed to prepare exe path");
        return -1;
    }
    // Gives the "%m" below a cause when readlink is not reached.
    if (!buf || size <= 0) errno = EINVAL;
    if (!buf || size <= 0 || readlink(path, buf, static_cast<size_t>(size)) < 0) {
        HA_ERR("Failed to get file name: %m");
        return -1;
    }
    return 0;
}
