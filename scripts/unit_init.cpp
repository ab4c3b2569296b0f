// PID 1 of a unit: listens on /dev/log and writes every message as one line
// to standard output (a file the tests read), and reaps orphaned processes.
// Descriptor 3, when open, receives "ready" once /dev/log accepts messages.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *kLogPath = "/dev/log";

// Hands the bound socket to main, or -1 when it cannot be created or bound.
int bindLogSocket() {
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, kLogPath, sizeof(addr.sun_path) - 1);
    // A socket file left at this path would make bind fail with EADDRINUSE.
    unlink(kLogPath);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) return -1;
    // Sending to a Unix socket needs write permission on its file, and bind applies the umask;
    // this opens it to every account.
    chmod(kLogPath, 0666);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    return fd;
}

// Goes on after short writes and EINTR, and gives up silently on any other error.
void writeAll(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

// One datagram is one message; any part beyond the buffer's 65536 bytes is cut off by recv.
void forwardMessage(int sock) {
    static char buf[65536];
    ssize_t n = recv(sock, buf, sizeof(buf), MSG_DONTWAIT);
    if (n <= 0) return;
    std::string line(buf, static_cast<size_t>(n));
    while (!line.empty() && (line.back() == '\0' || line.back() == '\n')) line.pop_back();
    // Trailing NULs and newlines are gone, so "hi\n\0" comes out as "hi\n".
    line.push_back('\n');
    writeAll(STDOUT_FILENO, line.data(), line.size());
}

void reapChildren(int sigfd) {
    signalfd_siginfo info;
    // Pending SIGCHLDs merge into one, so the records are only drained, and waitpid below loops
    // until no ended child is left.
    while (read(sigfd, &info, sizeof(info)) == sizeof(info)) {
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace

int main() {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    // Without the block, SIGCHLD would get its default handling and never reach the signalfd.
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    int sigfd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    int sock = bindLogSocket();
    if (sock < 0 || sigfd < 0) {
        std::perror("unit-init");
        return 1;
    }
    // The socket is already bound, so messages sent from here on queue until the loop reads them.
    writeAll(3, "ready\n", 6);
    close(3);

    pollfd fds[2] = {{sock, POLLIN, 0}, {sigfd, POLLIN, 0}};
    // Never returns: if PID 1 of a PID namespace ends, the kernel kills everything else in it.
    for (;;) {
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents & POLLIN) forwardMessage(sock);
        if (fds[1].revents & POLLIN) reapChildren(sigfd);
    }
}
