#include "receive/signal_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace KestBtrfsReplica {

namespace {

int s_fds[2] = {-1, -1};
volatile sig_atomic_t s_marks[NSIG];
// Set before a handler writes its byte: drain() reads the pipe only then.
volatile sig_atomic_t s_written = 0;

}  // namespace

bool SignalPipe::open() {
    close();
    for (int i = 0; i < NSIG; ++i) s_marks[i] = 0;
    s_written = 0;
    return pipe2(s_fds, O_CLOEXEC | O_NONBLOCK) == 0;
}

void SignalPipe::close() {
    for (int &fd : s_fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

int SignalPipe::readFd() { return s_fds[0]; }

void SignalPipe::notify(int signum) {
    int saved = errno;
    if (signum > 0 && signum < NSIG) s_marks[signum] = 1;
    if (s_fds[1] >= 0) {
        s_written = 1;
        char byte = static_cast<char>(signum);
        ssize_t ignored = write(s_fds[1], &byte, 1);  // a full pipe already wakes the loop
        (void)ignored;
    }
    errno = saved;
}

bool SignalPipe::take(int signum) {
    if (signum <= 0 || signum >= NSIG || !s_marks[signum]) return false;
    s_marks[signum] = 0;
    return true;
}

bool SignalPipe::marked(int signum) { return signum > 0 && signum < NSIG && s_marks[signum]; }

void SignalPipe::drain() {
    // The loop drains after every command: no read for a pipe that no
    // handler wrote to since. A byte written after the flag is cleared
    // stays for the next drain.
    if (!s_written) return;
    s_written = 0;
    char buf[256];
    while (s_fds[0] >= 0 && read(s_fds[0], buf, sizeof(buf)) > 0) {
    }
}

bool SignalPipe::install(int signum, void (*handler)(int), bool restart) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    return sigaction(signum, &sa, nullptr) == 0;
}

}  // namespace KestBtrfsReplica
