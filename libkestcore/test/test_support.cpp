/*
 * Runs test bodies in forked children and turns the way each child ends into a plain number or a
 * test failure. The waits share one pattern: a probe is polled until a deadline, and a child still
 * running then is killed and reaped, so none outlives its helper. Results come back only through
 * the exit status, a pipe or the log socket, since a child's changes to memory are lost to the
 * parent. Collecting log lines needs the right to create a mount namespace, and switching to
 * another user needs root.
 */
#include "test_support.h"

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "support/wait_for.h"

namespace kestcoretest {

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

namespace {

// No wait status is this: the child could not be waited for.
constexpr int kNotWaited = -1;

// Whether pid ended (reaped into *status); false while it runs.
bool ended(pid_t pid, int *status) {
    pid_t got;
    // With WNOHANG the answer is 0 while the child runs and its pid once it is reaped; an
    // interrupted call is simply repeated.
    while ((got = waitpid(pid, status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // An error also counts as ended, so the wait stops at once instead of running to its deadline;
    // the marker tells the caller why.
    if (got < 0) *status = kNotWaited;
    return got != 0;
}

// Kills a child that ran past its time, reaps it, and fails naming it.
void killOverdue(pid_t pid, const std::string &what, int seconds) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    ADD_FAILURE() << what << " (pid " << pid << ") still ran after " << seconds << " s: killed";
}

}  // namespace

int waitChild(pid_t pid, const std::string &what, int seconds, int *waitStatus) {
    // A failed fork must stop here: to waitpid, -1 means any child, and to kill it means every
    // process that may be signalled.
    if (pid < 0) return -1;
    int status = 0;
    const ::testing::AssertionResult done = TidewellTest::waitFor(
        what + " to end", std::chrono::seconds(seconds),
        [&](std::string &) { return ended(pid, &status); }, std::chrono::milliseconds(5));
    if (!done) {
        killOverdue(pid, what, seconds);
        return -1;
    }
    if (status == kNotWaited) {
        ADD_FAILURE() << what << " (pid " << pid << ") cannot be waited for: " << strerror(errno);
        return -1;
    }
    if (waitStatus) *waitStatus = status;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool readByteWithin(int fd, char *byte, const std::string &what, int seconds) {
    ssize_t got = -1;
    const ::testing::AssertionResult came = TidewellTest::waitFor(
        what, std::chrono::seconds(seconds),
        [&](std::string &) {
            pollfd p{fd, POLLIN, 0};
            // The poll itself sleeps up to 100 ms, which is why the wait around it uses no pause
            // of its own.
            if (poll(&p, 1, 100) <= 0) return false;
            // A closed pipe also wakes poll, and read then gives 0. Ending the wait here lets got
            // tell that case from a byte that came.
            got = read(fd, byte, 1);
            return true;
        },
        std::chrono::milliseconds(0));
    if (!came)
        ADD_FAILURE() << came.message();
    else if (got != 1)
        ADD_FAILURE() << what << ": the pipe closed first";
    return came && got == 1;
}

int inChild(const std::function<int()> &body) {
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers copied from the parent, so buffered test
    // output is not written twice.
    if (pid == 0) _exit(body());
    return waitChild(pid, "a forked child");
}

int asNobody(const std::function<int()> &body) {
    return inChild([&] {
        // The order matters: once the user id is dropped, the process may no longer change its
        // groups. Setting real, effective and saved ids leaves no way back to root.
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
    // Each recv takes one datagram, which is one syslog message, and the loop ends when none is
    // waiting.
    while ((n = recv(sock, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
        lines->append(buf, static_cast<size_t>(n));
        if (lines->back() != '\n') *lines += '\n';
    }
}

}  // namespace

Logged loggedBy(const std::function<int()> &body, int seconds) {
    Logged logged;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "/run/kestcore-test-log.%d", getpid());
    // bind fails on an existing path, so a socket left by an earlier process with the same pid is
    // removed first.
    unlink(addr.sun_path);
    int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (sock >= 0) close(sock);
        return logged;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Mounts are made private before the bind, or the new /dev/log could spread to the
        // parent's namespace.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(addr.sun_path, "/dev/log", nullptr, MS_BIND, nullptr) != 0)
            _exit(126);
        // Drops a log connection inherited from the parent, so that the next syslog call connects
        // to the socket bound above.
        closelog();
        _exit(body());
    }
    // Read while the child runs: a full socket would hold its lines back.
    int status = 0;
    const ::testing::AssertionResult done = TidewellTest::waitFor(
        "a child whose log is read to end", std::chrono::seconds(seconds),
        [&](std::string &) {
            pollfd p{sock, POLLIN, 0};
            poll(&p, 1, 20);
            drain(sock, &logged.lines);
            return pid < 0 || ended(pid, &status);
        },
        std::chrono::milliseconds(0));
    if (!done) killOverdue(pid, "a child whose log is read", seconds);
    // Catches lines sent between the probe's last drain and the child's end.
    drain(sock, &logged.lines);
    close(sock);
    unlink(addr.sun_path);
    logged.status = done && pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return logged;
}

}  // namespace kestcoretest
