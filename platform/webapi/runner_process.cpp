#include "webapi/runner_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char **environ;

namespace KEST {

namespace {

// An answer is a JSON envelope; anything beyond this is a runaway runner.
const size_t kMaxOutput = 64 * 1024 * 1024;

int inputFile(const std::string &input) {
    int fd = memfd_create("webapi-input", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < input.size()) {
        ssize_t n = write(fd, input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

RunnerProcess::~RunnerProcess() {
    Kill();
    closeAll();
}

void RunnerProcess::closeAll() {
    if (out_ >= 0) close(out_);
    if (pidfd_ >= 0) close(pidfd_);
    out_ = pidfd_ = -1;
}

bool RunnerProcess::Start(const std::vector<std::string> &argv, const std::string &input,
                          const std::vector<std::string> &env) {
    if (pid_ > 0 || argv.empty()) return false;
    int in = inputFile(input);
    if (in < 0) return false;
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
        close(in);
        return false;
    }
    // Everything the child needs is built before the fork.
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    // A variable given in env takes the place of one of the same name that
    // this process has (the first of two would be the one that counts).
    auto overridden = [&env](const char *entry) {
        return std::any_of(env.begin(), env.end(), [entry](const std::string &e) {
            const size_t name = e.find('=') + 1;
            return name > 0 && strncmp(entry, e.c_str(), name) == 0;
        });
    };
    std::vector<char *> envp;
    for (char **e = environ; *e != nullptr; ++e)
        if (!overridden(*e)) envp.push_back(*e);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // It dies with the process that started it, even one killed before
        // the death signal was asked for.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
        // A group of its own, so that a kill ends whatever it started too.
        setpgid(0, 0);
        if (dup2(in, STDIN_FILENO) < 0 || dup2(pipefd[1], STDOUT_FILENO) < 0) _exit(127);
        closefrom(STDERR_FILENO + 1);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in);
    close(pipefd[1]);
    if (pid < 0) {
        close(pipefd[0]);
        return false;
    }
    setpgid(pid, pid);  // either side may come first
    pid_ = pid;
    out_ = pipefd[0];
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd_ < 0) {
        Kill();
        closeAll();
        return false;
    }
    return true;
}

void RunnerProcess::ReadAvailable() {
    if (out_ < 0) return;
    char buf[65536];
    for (;;) {
        ssize_t n = read(out_, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) eof_ = true;
        if (n <= 0) return;
        size_t room = kMaxOutput - output_.size();
        if (static_cast<size_t>(n) > room) {
            truncated_ = true;
            n = static_cast<ssize_t>(room);
        }
        output_.append(buf, static_cast<size_t>(n));
    }
}

int RunnerProcess::Finish() {
    int status = -1;
    if (pid_ > 0) {
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    ReadAvailable();
    closeAll();
    return status;
}

int RunnerProcess::Wait() {
    while (pid_ > 0) {
        struct pollfd fds[2] = {{eof_ ? -1 : out_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        ReadAvailable();
        if (fds[1].revents != 0) break;
    }
    return Finish();
}

void RunnerProcess::Kill() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace KEST
