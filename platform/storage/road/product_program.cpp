#include "road/product_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace KestStorage {

const char kDRToolPath[] = "/var/packages/Tidewell/target/bin/kestdrtool";
const char kShareReplicaToolPath[] = "/var/packages/Tidewell/target/bin/kestsharereplica";
const char kWebAPIRunnerPath[] = "/var/packages/Tidewell/target/bin/webapi-run";
const char kProgramTimeLimitVariable[] = "KEST_STORAGE_ROAD_TIMEOUT";

namespace {

using Clock = std::chrono::steady_clock;

// An answer or a tool's lines are small; the rest of a runaway output is read
// and dropped.
const size_t kMaxOutput = 1024 * 1024;
const int kMaxTimeLimit = 3600;

// One program running in a process group of its own, its output read from a
// pipe and its end seen through a pid descriptor (a grandchild that keeps the
// pipe open holds nobody). A child still running when this goes is killed
// with its group and reaped.
class ProgramChild {
public:
    ProgramChild() = default;
    ~ProgramChild() {
        Kill();
        closeFd(out_);
        closeFd(pidfd_);
    }
    ProgramChild(const ProgramChild &) = delete;
    ProgramChild &operator=(const ProgramChild &) = delete;

    bool Start(const std::vector<std::string> &argv, bool withErrors);
    // Reads the output until the child ends (true) or the deadline passes
    // (false).
    bool CollectUntil(Clock::time_point deadline, std::string &output);
    // The wait status of the ended child, reaped.
    int Reap();
    // Ends the child's whole group and reaps the child.
    void Kill();

private:
    // Takes what the pipe holds now; false once it is closed or failed.
    bool readAvailable(std::string &output);
    static void closeFd(int &fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int pidfd_ = -1;
};

bool ProgramChild::Start(const std::vector<std::string> &argv, bool withErrors) {
    // Everything the child needs is made before the fork.
    std::vector<char *> words;
    for (const std::string &w : argv) words.push_back(const_cast<char *>(w.c_str()));
    words.push_back(nullptr);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    int ends[2] = {-1, -1};
    if (null < 0 || pipe2(ends, O_CLOEXEC) != 0) {
        closeFd(null);
        return false;
    }
    out_ = ends[0];
    const pid_t pid = fork();
    if (pid == 0) {
        // A group of its own, so that a kill at the time limit ends what it
        // started too.
        setpgid(0, 0);
        if (dup2(null, STDIN_FILENO) < 0 || dup2(ends[1], STDOUT_FILENO) < 0 ||
            dup2(withErrors ? ends[1] : null, STDERR_FILENO) < 0)
            _exit(127);
        closefrom(STDERR_FILENO + 1);
        execv(words[0], words.data());
        _exit(127);
    }
    closeFd(null);
    closeFd(ends[1]);
    if (pid < 0) return false;
    setpgid(pid, pid);  // either side may come first
    pid_ = pid;
    fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    return pidfd_ >= 0;
}

bool ProgramChild::readAvailable(std::string &output) {
    char buf[8192];
    for (;;) {
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;
        if (output.size() < kMaxOutput)
            output.append(buf, std::min(static_cast<size_t>(n), kMaxOutput - output.size()));
    }
}

bool ProgramChild::CollectUntil(Clock::time_point deadline, std::string &output) {
    bool piped = true;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        struct pollfd fds[2] = {{piped ? out_ : -1, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) return false;
        if (piped && fds[0].revents != 0) piped = readAvailable(output);
        if (fds[1].revents != 0) {
            // What it wrote before it ended is in the pipe now.
            if (piped) readAvailable(output);
            return true;
        }
    }
}

int ProgramChild::Reap() {
    int status = -1;
    if (pid_ <= 0) return status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
}

void ProgramChild::Kill() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    Reap();
}

}  // namespace

int ProgramTimeLimit() {
    const char *text = getenv(kProgramTimeLimitVariable);
    if (text == nullptr || *text == '\0') return kDefaultProgramTimeLimit;
    char *end = nullptr;
    errno = 0;
    const long seconds = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || seconds < 1 || seconds > kMaxTimeLimit)
        return kDefaultProgramTimeLimit;
    return static_cast<int>(seconds);
}

ProgramRun RunProductProgram(const std::vector<std::string> &argv, bool withErrors) {
    ProgramRun run;
    if (argv.empty() || access(argv[0].c_str(), X_OK) != 0) return run;
    run.installed = true;
    run.limit = ProgramTimeLimit();
    ProgramChild child;
    if (!child.Start(argv, withErrors)) return run;
    if (!child.CollectUntil(Clock::now() + std::chrono::seconds(run.limit), run.output)) {
        child.Kill();
        run.timedOut = true;
        return run;
    }
    const int status = child.Reap();
    run.exited = status >= 0 && WIFEXITED(status);
    if (run.exited) run.status = WEXITSTATUS(status);
    if (status >= 0 && WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    return run;
}

std::string EndingOf(const ProgramRun &run) {
    if (run.exited) return "exit " + std::to_string(run.status);
    if (run.timedOut) return "timed out after " + std::to_string(run.limit) + " s";
    if (run.signal != 0) {
        const char *name = sigabbrev_np(run.signal);
        return name != nullptr ? std::string("killed by SIG") + name
                               : "killed by signal " + std::to_string(run.signal);
    }
    return "not started";
}

}  // namespace KestStorage
