// kestschedulerd: the scheduler service of a unit, started with the unit as
// a NAS starts its scheduler at boot. One process, no threads: it wakes at
// the next run due (at least once a minute), runs each due task of the task
// store as a child and reaps it. SIGTERM or SIGINT end it; running tasks
// finish on their own.
//
//   kestschedulerd [--store PATH] [--pid-file PATH] [--minute-seconds N]
//
// One service per pid file: a second one exits at once. --minute-seconds
// (1 to 60) shortens a minute, for tests of the service alone.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "sched_service.h"
#include "store/task_store.h"

namespace {

struct Options {
    std::string store = KestSched::StorePath();
    std::string pidFile = "/run/kestschedulerd.pid";
    int minuteSeconds = 60;
};

bool parse(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[i + 1];
        if (option == "--store" && !value.empty()) {
            options.store = value;
        } else if (option == "--pid-file" && !value.empty()) {
            options.pidFile = value;
        } else if (option == "--minute-seconds") {
            char *end = nullptr;
            const long n = strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || n < 1 || n > 60) return false;
            options.minuteSeconds = static_cast<int>(n);
        } else {
            return false;
        }
    }
    return true;
}

// The pid file, locked for the service's life; -1 when another service
// holds it (or it cannot be made).
int lockPidFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || write(fd, pid.data(), pid.size()) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        fprintf(stderr,
                "usage: kestschedulerd [--store PATH] [--pid-file PATH] [--minute-seconds N]\n");
        return 2;
    }
    openlog("kestschedulerd", LOG_PID, LOG_DAEMON);
    const int pidFile = lockPidFile(options.pidFile);
    if (pidFile < 0) {
        syslog(LOG_ERR, "%s:%d cannot hold [%s]: another scheduler service runs", __FILE_NAME__,
               __LINE__, options.pidFile.c_str());
        return 1;
    }

    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int sigfd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sigfd < 0) {
        syslog(LOG_ERR, "%s:%d cannot watch signals: %s", __FILE_NAME__, __LINE__, strerror(errno));
        return 1;
    }

    KestSched::SchedService service(options.store, options.minuteSeconds, time(nullptr));
    syslog(LOG_INFO, "%s:%d scheduler service started on [%s]", __FILE_NAME__, __LINE__,
           options.store.c_str());
    for (;;) {
        service.Reap();
        const time_t now = time(nullptr);
        service.RunDue(now);
        const time_t wait = service.SecondsToNextRun(now, options.minuteSeconds);
        pollfd fds = {sigfd, POLLIN, 0};
        if (poll(&fds, 1, static_cast<int>(wait) * 1000) <= 0) continue;
        signalfd_siginfo info;
        bool stop = false;
        while (read(sigfd, &info, sizeof info) == sizeof info)
            stop = stop || info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT;
        if (stop) break;
    }
    syslog(LOG_INFO, "%s:%d scheduler service stopped", __FILE_NAME__, __LINE__);
    unlink(options.pidFile.c_str());
    close(pidFile);
    return 0;
}
