#include "receive/recv_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "receive/signal_pipe.h"
#include "receive/snap_receive_internal.h"
#include "state/arg_vector.h"
#include "state/engine_log.h"
#include "state/state_dir.h"

namespace KestBtrfsReplica {

using namespace Receive;

namespace {

// The pipe holds this much, so that the child keeps applying while the next
// blocks are on their way.
constexpr int kPipeSize = 1 << 20;
constexpr int kStopWaitMs = 5000;
// The longest sleep between looks where the kernel has no pidfd.
constexpr int kFallbackStepMs = 10;

// The running child, for the fault handler: the only state of the child a
// signal handler reads.
volatile pid_t s_runningPid = -1;

// Waits for the child's end itself: a pidfd turns readable when it ends, so
// a child that ends at once costs no fixed poll step. Without one (an old
// kernel), sleeps that start short and grow.
RecvChild::Reaped waitChild(pid_t pid, int pidFd, int waitMs, int &status) {
    const int64_t deadline = nowMs() + waitMs;
    int stepMs = 1;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return RecvChild::Reaped::Ended;
        if (r < 0 && errno != EINTR) return RecvChild::Reaped::Lost;
        const int64_t left = deadline - nowMs();
        if (left <= 0) return RecvChild::Reaped::Running;
        if (pidFd >= 0) {
            struct pollfd end = {pidFd, POLLIN, 0};
            // A signal only means a fresh look; a failing pidfd, the sleeps.
            if (poll(&end, 1, static_cast<int>(std::min<int64_t>(left, 60000))) < 0 &&
                errno != EINTR)
                pidFd = -1;
            continue;
        }
        const int64_t sleepMs = std::min<int64_t>(stepMs, left);
        struct timespec ts = {0, static_cast<long>(sleepMs) * 1000 * 1000};
        nanosleep(&ts, nullptr);
        stepMs = std::min(stepMs * 2, kFallbackStepMs);
    }
}

[[noreturn]] void runChild(int inputFd, const char *program, char *const *argv, const char *workDir,
                           const std::string &outputFile, const sigset_t &mask) {
    for (int sig : kEndingSignals) signal(sig, SIG_DFL);
    signal(SIGCHLD, SIG_DFL);
    // A stop sent before this point waited, blocked, and ends the child now.
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (!makePrivateStateDirectory(workDir)) {
        ENGINE_PLOG_AS(LOG_ERR, "forkRecvProcess", "mkdir [%s] failed, err: %s", workDir,
                       strerror(errno));
        _exit(1);
    }
    int out = open(outputFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
    }
    dup2(inputFd, STDIN_FILENO);
    execv(program, argv);
    ENGINE_PLOG_AS(LOG_ERR, "forkRecvProcess", "execl failed, err: %s", strerror(errno));
    _exit(1);
}

// The usual start: no copy of this process's address space (a fork of a
// large process costs milliseconds) and the program already running on
// return. -1 where any step fails; the forked start then meets the same
// failure in its child and reports it the way the session expects, as the
// child's exit.
pid_t spawnChild(int inputFd, const char *program, char *const *argv, const char *workDir,
                 const std::string &outputFile) {
    // The output file lies in it.
    if (!makePrivateStateDirectory(workDir)) return -1;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // Ignored ones would stay ignored across the exec; the caller's
    // signal mask is the child's.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : kEndingSignals) sigaddset(&defaults, sig);
    sigaddset(&defaults, SIGCHLD);
    pid_t pid = -1;
    const bool ready =
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                         O_RDWR | O_CREAT, 0600) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0 &&
        posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO) == 0 &&
        posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF) == 0;
    if (!ready || posix_spawn(&pid, program, &actions, &attr, argv, environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The child by fork: its failures before the exec end it with status 1.
pid_t forkChild(const int fds[2], const char *program, char *const *argv, const char *workDir,
                const std::string &outputFile) {
    // Until the child has put the default handlers back, a stop would reach
    // the session's own handler in it and be lost: signals wait till then.
    sigset_t all, previous;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[1]);
        runChild(fds[0], program, argv, workDir, outputFile, previous);
    }
    const int forkErrno = errno;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = forkErrno;
    return pid;
}

}  // namespace

uint32_t recvChildAnswer(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        if (WEXITSTATUS(waitStatus) == 0) return 0;
        if (WEXITSTATUS(waitStatus) == 28) return 35;
    }
    return 7;
}

RecvChild::~RecvChild() {
    closeInput();
    closePidFd();
}

int RecvChild::start(const char *program, const std::vector<std::string> &args, const char *workDir,
                     const std::string &outputFile) {
    closeInput();
    ArgVector argv(args);
    char *const *argp = argv.argv();

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ENGINE_PLOG_AS(LOG_ERR, "forkRecvProcess", "pipe faied, err: %s", strerror(errno));
        return -1;
    }
    pid_t pid = spawnChild(fds[0], program, argp, workDir, outputFile);
    if (pid < 0) pid = forkChild(fds, program, argp, workDir, outputFile);
    if (pid < 0) {
        ENGINE_PLOG_AS(LOG_ERR, "forkRecvProcess", "fork failed, err: %s", strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    close(fds[0]);
    // A smaller pipe only costs throughput.
    fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
    // Close-on-exec by itself; -1 (no pidfd here) falls back to sleeps.
    closePidFd();
    _pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    _pid = pid;
    s_runningPid = pid;
    _inputFd = fds[1];
    _waitStatus = 0;
    return 0;
}

void RecvChild::closeInput() {
    if (_inputFd >= 0) close(_inputFd);
    _inputFd = -1;
}

void RecvChild::closePidFd() {
    if (_pidFd >= 0) close(_pidFd);
    _pidFd = -1;
}

void RecvChild::forget() {
    _pid = -1;
    s_runningPid = -1;
    closePidFd();
}

RecvChild::Reaped RecvChild::reap(int waitMs) {
    if (_pid <= 0) return Reaped::Ended;
    int status = 0;
    Reaped state = waitChild(_pid, _pidFd, waitMs, status);
    if (state == Reaped::Running) return state;
    forget();
    if (state == Reaped::Lost) return state;
    closeInput();
    _waitStatus = status;
    if (WIFEXITED(status)) _exitCode = WEXITSTATUS(status);
    return state;
}

void RecvChild::stop() {
    if (_pid > 0) {
        int status;
        kill(_pid, SIGTERM);
        if (waitChild(_pid, _pidFd, kStopWaitMs, status) == Reaped::Running) {
            kill(_pid, SIGKILL);
            while (waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    forget();
    closeInput();
}

void RecvChild::terminateFromSignal() {
    pid_t pid = s_runningPid;
    if (pid > 0) kill(pid, SIGTERM);
}

int RecvChild::forwardFrom(int sockFd, uint32_t len) {
    while (len > 0) {
        // The socket's receive time-out bounds a wait for the peer; a full
        // pipe waits for the child.
        ssize_t n = splice(sockFd, nullptr, _inputFd, nullptr, len, 0);
        if (n > 0) {
            len -= static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) {
            ENGINE_PLOG_AS(LOG_ERR, "forwardPayload", "peer shutdown");
            return 5;
        }
        if (errno == EINTR) {
            if (endingSignalMarked()) return 7;
            continue;
        }
        ENGINE_PLOG_AS(LOG_ERR, "forwardPayload", "splice failed, err:(%s)", strerror(errno));
        // Only a child that stopped reading breaks the pipe.
        return errno == EPIPE ? 7 : 37;
    }
    return 0;
}

int _Write(int fd, const char *buf, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR) {
            // A signal that ends the process is handled by the caller.
            if (endingSignalMarked()) return 1;
            continue;
        }
        if (n < 0) {
            ENGINE_PLOG(LOG_ERR, "write failed, err:(%s)", strerror(errno));
            return 1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace KestBtrfsReplica
