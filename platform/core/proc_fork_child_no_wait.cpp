#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "kestcore/error.h"
#include "kestcore/platform_proc.h"

namespace {

const char kSource[] = "proc_fork_child_no_wait";

bool readWhole(int fd, void *buf, size_t len) {
    char *p = static_cast<char *>(buf);
    size_t done = 0;
    while (done < len) {
        ssize_t n = read(fd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A double fork: the middle process hands the grandchild's pid back through
// a pipe and exits, and the caller reaps it at once. The grandchild belongs
// to the system's reaper from then on.
pid_t WLIBCProcForkChildNoWait(void) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        WLIBCErrSetEx(WLIBC_ERR_SYSCALL, kSource, __LINE__);
        return -1;
    }
    fflush(nullptr);
    pid_t middle = fork();
    if (middle < 0) {
        const int forkErrno = errno;
        close(fds[0]);
        close(fds[1]);
        WLIBCErrSetEx(WLIBC_ERR_FORK, kSource, __LINE__);
        errno = forkErrno;
        return -1;
    }
    if (middle == 0) {
        close(fds[0]);
        pid_t child = fork();
        if (child == 0) {
            close(fds[1]);
            return 0;
        }
        // A failed fork sends its errno instead of a pid.
        const pid_t sent = child > 0 ? child : -errno;
        ssize_t ignored = write(fds[1], &sent, sizeof(sent));
        (void)ignored;
        _exit(child > 0 ? 0 : 1);
    }
    close(fds[1]);
    pid_t child = -1;
    if (!readWhole(fds[0], &child, sizeof(child))) child = 0;
    close(fds[0]);
    int status;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (child <= 0) {
        WLIBCErrSetEx(WLIBC_ERR_FORK, kSource, __LINE__);
        errno = child < 0 ? -child : EAGAIN;
        return -1;
    }
    return child;
}
