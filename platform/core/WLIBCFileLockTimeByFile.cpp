/*
 * Opens or creates a lock file and takes an exclusive flock on it, trying again every 100 ms while
 * time is left. On success the open descriptor goes to the caller, who gives it to
 * WLIBCFileUnlockByFile. On failure it is closed and *handle is left as it was.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "kestcore/error.h"
#include "kestcore/platform_file.h"

int WLIBCFileLockTimeByFile(const char *path, int flag, int seconds, int *handle) {
    if (path == nullptr || *path == '\0' || handle == nullptr || seconds < 0) {
        WLIBCErrSetEx(WLIBC_ERR_BAD_PARAMETERS, "wlibc_file_lock_time_by_file", __LINE__);
        return 0;
    }
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        WLIBCErrSetEx(WLIBC_ERR_OPEN, "wlibc_file_lock_time_by_file", __LINE__);
        return 0;
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            *handle = fd;
            return 1;
        }
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 10.9 s to 12.1 s gives 2000 - 800 = 1200 ms.
        const long long waitedMs = (now.tv_sec - start.tv_sec) * 1000LL +
                                   (now.tv_nsec - start.tv_nsec) / 1000000;
        // A flag other than 1, or 0 seconds, means a single try.
        const bool timeLeft = flag == 1 && waitedMs < seconds * 1000LL;
        if ((errno != EWOULDBLOCK && errno != EINTR) || !timeLeft) break;
        usleep(100 * 1000);
    }
    close(fd);
    WLIBCErrSetEx(WLIBC_ERR_LOCK_TIMEOUT, "wlibc_file_lock_time_by_file", __LINE__);
    return 0;
}
