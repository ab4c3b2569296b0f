/*
 * Runs one program in its own process group and collects the tail of its standard error through a
 * pipe. After start, wait is called repeatedly until it returns true, or stop ends the program;
 * the status then holds the result. A _pid above 0 marks a child not yet reaped, and start refuses
 * to run a second one until reap has set it back to -1.
 */
#include "exportfile/file_stream_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace KestBtrfsReplica {

namespace {

constexpr size_t kErrorKept = 4096;
constexpr int kStopGraceMs = 5000;
constexpr int kStepMs = 1;

// Between fork and exec: only calls that are safe there.
[[noreturn]] void runChild(const char *path, char *const argv[], int inFd, int outFd, int errorFd) {
    setpgid(0, 0);
    // An ignored signal stays ignored across exec, so without this the program could inherit an
    // ignored SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(inFd >= 0 ? inFd : null, STDIN_FILENO) < 0 ||
        dup2(outFd >= 0 ? outFd : null, STDOUT_FILENO) < 0 || dup2(errorFd, STDERR_FILENO) < 0) {
        _exit(127);
    }
    // Nothing else of the engine (locks, other files) goes with the program.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    execv(path, argv);
    _exit(127);
}

}  // namespace

FileStreamChild::~FileStreamChild() { stop(); }

bool FileStreamChild::start(const char *path, char *const argv[], int inFd, int outFd) {
    int pipeFds[2];
    if (_pid > 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        runChild(path, argv, inFd, outFd, pipeFds[1]);
    }
    // With a write end still open in this process, the pipe would never report its end after the
    // child exits.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return false;
    }
    // Also here: a stop right after the fork must reach the whole group.
    setpgid(pid, pid);
    _pid = pid;
    _errorFd = pipeFds[0];
    _status = 0;
    _error.clear();
    return true;
}

void FileStreamChild::closeError() {
    if (_errorFd >= 0) {
        close(_errorFd);
        _errorFd = -1;
    }
}

void FileStreamChild::readError() {
    char buf[1024];
    ssize_t n = read(_errorFd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) {
        return;
    }
    if (n <= 0) {
        closeError();
        return;
    }
    _error.append(buf, static_cast<size_t>(n));
    // Drops the oldest bytes: 4000 kept plus 1000 just read make 5000, so the first 904 go.
    if (_error.size() > kErrorKept) {
        _error.erase(0, _error.size() - kErrorKept);
    }
}

// With WNOHANG this returns false while the child runs; with 0 it blocks. The value 127 << 8 reads
// as exit code 127, the same code runChild uses when exec fails.
bool FileStreamChild::reap(int flags) {
    int st = 0;
    pid_t got = waitpid(_pid, &st, flags);
    if (got == _pid || (got < 0 && errno == ECHILD)) {
        // A child reaped elsewhere cannot be judged: it counts as failed.
        _status = got == _pid ? st : (127 << 8);
        _pid = -1;
        closeError();
        return true;
    }
    return false;
}

bool FileStreamChild::wait(int waitMs) {
    if (_pid <= 0) {
        return true;
    }
    // Each call reads standard error at most once, up to 1024 bytes. Unless that read closed the
    // pipe, the call ends with a single non-blocking reap, so false can come well before waitMs
    // has passed.
    if (_errorFd >= 0) {
        struct pollfd p = {_errorFd, POLLIN, 0};
        int n = poll(&p, 1, waitMs);
        if (n > 0) {
            readError();
        }
        if (_errorFd >= 0 || n < 0) {
            return reap(WNOHANG);
        }
        // The pipe closed during this call, so the exit gets about a second in 1 ms steps,
        // whatever waitMs was.
        waitMs = 1000;
    }
    // Standard error is closed: the child is on its way out.
    for (int waited = 0; waited < waitMs; waited += kStepMs) {
        if (reap(WNOHANG)) {
            return true;
        }
        if (poll(nullptr, 0, kStepMs) < 0) {
            return false;
        }
    }
    return reap(WNOHANG);
}

void FileStreamChild::stop() {
    if (_pid <= 0) {
        closeError();
        return;
    }
    // A negative pid signals the whole group, so processes the program started in it are reached
    // too.
    kill(-_pid, SIGTERM);
    for (int waited = 0; waited < kStopGraceMs; waited += 10) {
        if (reap(WNOHANG)) {
            return;
        }
        poll(nullptr, 0, 10);
    }
    kill(-_pid, SIGKILL);
    // A blocking waitpid can be interrupted by a signal; reap then returns false and the loop
    // tries again.
    while (!reap(0)) {
    }
}

}  // namespace KestBtrfsReplica
