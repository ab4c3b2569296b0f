// The unit's web API host: serves the plug-ins to peers over HTTP and HTTPS.
//
//   webapi-host [--config PATH] [--daemon]
//
// With --daemon it detaches and returns 0 only once its ports accept
// connections. The detached process then supervises the serving one, as a
// service manager would: a serving process that ends by a crash or with a
// failure is started again a second later (longer while it keeps failing at
// once). The supervisor's pid is in /run/webapi-host.pid; SIGTERM or SIGINT
// to it stops both. In the foreground the host serves without supervisor.
// Workers of a serving process that was killed outright come to the
// supervisor, which ends them (and what they started) before it starts the
// next one: a worker that switched its privileges no longer dies with its
// parent by itself.
#include <dirent.h>
#include <fcntl.h>
#include <getopt.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_config.h"
#include "http_host.h"
#include "kestcgi/session_db.h"
#include "webapi/webapi_paths.h"

namespace {

const char *const kPidFile = "/run/webapi-host.pid";

void writePidFile() {
    FILE *f = fopen(kPidFile, "we");
    if (f == nullptr) return;
    fprintf(f, "%d\n", getpid());
    fclose(f);
}

int gStopWrite = -1;

void onStopSignal(int) {
    char c = 1;
    ssize_t ignored = write(gStopWrite, &c, 1);
    (void)ignored;
}

// A pipe that SIGTERM and SIGINT write to; its read end in `stopRead`.
bool catchStopSignals(int &stopRead) {
    int stop[2];
    if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if (gStopWrite >= 0) close(gStopWrite);
    gStopWrite = stop[1];
    stopRead = stop[0];
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return true;
}

// Blocks of this size or more are mapped apart.
const int kMappedFrom = 64 * 1024;

// Serves until stopped; writes 1 to `readyWrite` (when >= 0) once listening.
int serve(const KEST::HostConfig &config, int readyWrite) {
    int stop = -1;
    if (!catchStopSignals(stop)) return 1;
    // Request bodies are mapped apart and given back to the system when they
    // end, so that a flood of them leaves the host no larger than it found
    // it (by default the allocator keeps such blocks after their first use).
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    KEST::HttpHost host(config, KEST::kWebAPIRunnerPath, KEST::kWebAPIAccountToolPath,
                        KEST::kWebAPIAccountsPath, KEST::kWebSessionStorePath);
    if (!host.Start()) return 1;
    if (readyWrite >= 0) {
        char ok = 1;
        if (write(readyWrite, &ok, 1) != 1) return 1;
        close(readyWrite);
    }
    host.Run(stop);
    return 0;
}

time_t monotonicNow() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// Starts a serving process; its pid, and in `ready` a descriptor that reads
// one byte once it listens (EOF when it failed first).
pid_t startServing(const KEST::HostConfig &config, int stopRead, int &ready) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t supervisor = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A supervisor that is killed takes the serving process with it.
        if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != supervisor) _exit(1);
        close(fds[0]);
        close(stopRead);
        _exit(serve(config, fds[1]));
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    ready = fds[0];
    return pid;
}

// Ends the supervisor's children other than a serving process: the workers
// of one that ended, which came to the supervisor, each with its group.
void endOrphans() {
    const pid_t self = getpid();
    std::vector<pid_t> orphans;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return;
    while (const dirent *entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        FILE *f = fopen(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), "r");
        if (f == nullptr) continue;
        char line[1024] = "";
        const bool read = fgets(line, sizeof(line), f) != nullptr;
        fclose(f);
        // "pid (name) state ppid ...": the name may hold anything but ends
        // at the last parenthesis.
        const char *end = read ? strrchr(line, ')') : nullptr;
        int parent = 0;
        if (end != nullptr && sscanf(end + 1, " %*c %d", &parent) == 1 && parent == self)
            orphans.push_back(pid);
    }
    closedir(proc);
    for (pid_t pid : orphans) {
        kill(-pid, SIGKILL);  // a worker leads a group of its own
        kill(pid, SIGKILL);
    }
    for (pid_t pid : orphans)
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    if (!orphans.empty())
        syslog(LOG_ERR, "%s:%d %zu workers of the ended web API host were killed", __FILE_NAME__,
               __LINE__, orphans.size());
}

// Stops a serving process; its wait status.
int endServing(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Waits for the serving process to end or for a stop signal; true when it
// ended by itself (its wait status in `status`).
bool waitServing(pid_t pid, int stopRead, int &status) {
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        struct pollfd fds[2] = {{stopRead, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without a pid descriptor the end is noticed within a second.
        if (poll(fds, 2, pidfd < 0 ? 1000 : -1) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) break;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (pidfd >= 0) close(pidfd);
            return true;
        }
    }
    if (pidfd >= 0) close(pidfd);
    status = endServing(pid);
    return false;
}

// The supervisor: runs the serving process and starts it again whenever it
// ends other than by a stop. `readyWrite` learns whether the first start
// listens.
int supervise(const KEST::HostConfig &config, int readyWrite) {
    int stop = -1;
    if (!catchStopSignals(stop)) return 1;
    // The workers of a serving process that is killed come here, not to init.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    writePidFile();
    int delay = 0;
    for (bool first = true;; first = false) {
        int ready = -1;
        time_t started = monotonicNow();
        pid_t pid = startServing(config, stop, ready);
        char ok = 0;
        if (pid > 0) {
            while (read(ready, &ok, 1) < 0 && errno == EINTR) {
            }
            close(ready);
        }
        if (first) {
            if (write(readyWrite, &ok, 1) != 1 || ok != 1) ok = 0;
            close(readyWrite);
            if (ok != 1) {
                if (pid > 0) endServing(pid);
                unlink(kPidFile);
                return 1;
            }
        }
        int status = 0;
        const bool stopped = pid > 0 && !waitServing(pid, stop, status);
        endOrphans();
        if (stopped) break;
        if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
        // A process that failed at once waits longer each time, one that
        // served for a while comes back at once.
        delay = monotonicNow() - started < 10 ? std::min(std::max(delay * 2, 1), 30) : 1;
        if (pid > 0 && WIFSIGNALED(status))
            syslog(LOG_ERR, "%s:%d the web API host ended by signal %d; starting it again",
                   __FILE_NAME__, __LINE__, WTERMSIG(status));
        else
            syslog(LOG_ERR, "%s:%d the web API host failed; starting it again", __FILE_NAME__,
                   __LINE__);
        struct pollfd p = {stop, POLLIN, 0};
        if (poll(&p, 1, delay * 1000) > 0) break;
    }
    unlink(kPidFile);
    return 0;
}

// Detaches twice (no controlling terminal, not a child of the caller). The
// caller's process waits on `ready` and exits with what it reads.
int detach(int &readyWrite) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return -1;
    pid_t first = fork();
    if (first < 0) return -1;
    if (first > 0) {
        close(ready[1]);
        char ok = 0;
        ssize_t n = read(ready[0], &ok, 1);
        int status;
        waitpid(first, &status, 0);
        _exit(n == 1 && ok == 1 ? 0 : 1);
    }
    close(ready[0]);
    setsid();
    pid_t second = fork();
    if (second < 0) _exit(1);
    if (second > 0) _exit(0);
    if (chdir("/") != 0) _exit(1);
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    readyWrite = ready[1];
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string configPath = KEST::kWebAPIHostConfigPath;
    bool daemon = false;
    static const struct option options[] = {{"config", required_argument, nullptr, 'c'},
                                            {"daemon", no_argument, nullptr, 'd'},
                                            {nullptr, 0, nullptr, 0}};
    int c;
    while ((c = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (c) {
            case 'c':
                configPath = optarg;
                break;
            case 'd':
                daemon = true;
                break;
            default:
                fprintf(stderr, "usage: webapi-host [--config PATH] [--daemon]\n");
                return 2;
        }
    }
    openlog("webapi-host", LOG_PID, LOG_DAEMON);
    KEST::HostConfig config;
    if (!KEST::HostConfig::Load(configPath, config)) {
        fprintf(stderr, "webapi-host: malformed configuration %s\n", configPath.c_str());
        syslog(LOG_ERR, "%s:%d malformed configuration [%s]", __FILE_NAME__, __LINE__,
               configPath.c_str());
        return 1;
    }
    umask(022);
    signal(SIGPIPE, SIG_IGN);
    if (!daemon) return serve(config, -1);
    int readyWrite = -1;
    if (detach(readyWrite) != 0) return 1;
    return supervise(config, readyWrite);
}
