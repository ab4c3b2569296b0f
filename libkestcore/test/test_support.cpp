#include "test_support.h"

#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>

namespace kestcoretest {

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

int inChild(const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int asNobody(const std::function<int()> &body) {
    return inChild([&] {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            return 125;
        return body();
    });
}

namespace {

void drain(int sock, std::string *lines) {
    char buf[8192];
    ssize_t n;
    while ((n = recv(sock, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        lines->append(buf, static_cast<size_t>(n));
        if (lines->back() != '\n') *lines += '\n';
    }
}

}  // namespace

Logged loggedBy(const std::function<int()> &body) {
    Logged logged;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "/run/kestcore-test-log.%d", getpid());
    unlink(addr.sun_path);
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (sock >= 0) close(sock);
        return logged;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(addr.sun_path, "/dev/log", nullptr, MS_BIND, nullptr) != 0)
            _exit(126);
        closelog();
        _exit(body());
    }
    // Read while the child runs: a full socket would hold its lines back.
    int status = 0;
    while (pid > 0) {
        pollfd p{sock, POLLIN, 0};
        poll(&p, 1, 20);
        drain(sock, &logged.lines);
        if (waitpid(pid, &status, WNOHANG) == pid) break;
    }
    drain(sock, &logged.lines);
    close(sock);
    unlink(addr.sun_path);
    logged.status = pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return logged;
}

}  // namespace kestcoretest
