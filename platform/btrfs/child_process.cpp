/*
 * Runs one child at a time: start forks it and keeps its pid and the pipe's read end, and wait
 * reaps it and resets both.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace TidewellBtrfs {

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        terminate();
        wait();
    }
}

bool ChildProcess::start(const std::vector<std::string> &argv) {
    int fds[2];
    if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return false;
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        // An ignored SIGPIPE would survive execv, and the child would then not be stopped by
        // writing to a closed pipe.
        signal(SIGPIPE, SIG_DFL);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    output_.reset(fds[0]);
    pid_ = pid;
    return true;
}

int ChildProcess::wait() {
    if (pid_ <= 0) return -1;
    // Closed before waiting, so a child blocked on a full pipe gets SIGPIPE instead of waiting
    // forever for a reader.
    output_.reset();
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            pid_ = -1;
            return -1;
        }
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ChildProcess::terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
}

}  // namespace TidewellBtrfs
