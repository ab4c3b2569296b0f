/*
 * Starts a package service as a detached process and, if asked, polls until its TCP port listens.
 * The start lock is taken first and held until the call returns, so a second caller blocks through
 * the first one's wait as well. The new process is not the caller's child, so its death is noticed
 * through /proc instead of waitpid.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kestcore/error.h"
#include "kestcore/platform_proc.h"
#include "kestcore/platform_service.h"
#include "service_table.h"

namespace {

const char kSource[] = "service_start";
const int kReadyTimeoutMs = 10000;
const int kPollMs = 20;

// Holds an exclusive flock on the service's lock file for its lifetime.
class StartLock {
public:
    explicit StartLock(const char *path) {
        fd_ = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) return;
        // A signal may interrupt the blocking flock, which is then tried again; after another
        // error fd_ returns to -1, which held() reports.
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~StartLock() {
        if (fd_ >= 0) close(fd_);
    }
    StartLock(const StartLock &) = delete;
    StartLock &operator=(const StartLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether a TCP socket of this network namespace listens on the port.
bool portListens(int port) {
    // A socket that serves both IPv6 and IPv4 is listed in tcp6 only, so both tables are searched.
    for (const char *table : {"/proc/net/tcp6", "/proc/net/tcp"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column names
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            if (!(fields >> slot >> local >> remote >> state)) continue;
            std::string::size_type colon = local.rfind(':');
            // State 0A is LISTEN. Ports are in hexadecimal after the last colon: "00000000:15BE"
            // is port 5566.
            if (colon == std::string::npos || state != "0A") continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) return true;
        }
    }
    return false;
}

// Whether the process still runs (a zombie waiting for its reaper does not).
bool processRuns(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return false;
    // The program name stands in parentheses and may itself hold blanks or ")", so the state
    // letter is found two characters after the last ")".
    std::string::size_type paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

// In the started process: a session of its own, no terminal, no descriptors
// or signal settings of the caller, then the program.
[[noreturn]] void execService(const KestCorePlatform::ServiceEntry &service) {
    setsid();
    if (chdir("/") != 0) _exit(127);
    umask(022);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask and ignored signals survive execv, so both are reset before it.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(127);
    for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
    // Also closes the inherited lock descriptor: flock belongs to the open file that both
    // processes share, so a copy left open would keep the lock held.
    closefrom(3);
    char *const argv[] = {const_cast<char *>(service.program), nullptr};
    execv(service.program, argv);
    _exit(127);
}

void sleepMs(int ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep puts the time left into ts, so an interrupted sleep resumes instead of starting
    // over.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

int WLIBServiceStart(const char *name, int wait) {
    const KestCorePlatform::ServiceEntry *service = KestCorePlatform::findService(name);
    if (service == nullptr) {
        WLIBCErrSetEx(WLIBC_ERR_BAD_PARAMETERS, kSource, __LINE__);
        return -1;
    }
    StartLock lock(service->lockFile);
    if (!lock.held()) {
        WLIBCErrSetEx(WLIBC_ERR_LOCK_TIMEOUT, kSource, __LINE__);
        return -1;
    }
    pid_t pid = -1;
    // Asked under the lock, since another caller may have started the service while this one was
    // blocked. pid stays -1 if it already runs.
    if (!WLIBServiceIsRunning(name)) {
        pid = WLIBCProcForkChildNoWait();
        if (pid == 0) execService(*service);
        if (pid < 0) return -1;
    }
    if (!wait) return 0;
    // At most 500 polls of 20 ms; a process started here that dies ends the wait early.
    for (int waited = 0; waited < kReadyTimeoutMs; waited += kPollMs) {
        if (portListens(service->port)) return 0;
        if (pid > 0 && !processRuns(pid)) break;
        sleepMs(kPollMs);
    }
    WLIBCErrSetEx(WLIBC_ERR_WAIT, kSource, __LINE__);
    return -1;
}
