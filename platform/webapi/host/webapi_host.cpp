// The unit's web API host: serves the plug-ins to peers over HTTP and HTTPS.
//
//   webapi-host [--config PATH] [--daemon]
//
// With --daemon it detaches and returns 0 only once its ports accept
// connections; it then writes its pid to /run/webapi-host.pid. SIGTERM or
// SIGINT stops it.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host_config.h"
#include "http_host.h"
#include "kestcgi/session_db.h"
#include "webapi/webapi_paths.h"

namespace {

const char *const kPidFile = "/run/webapi-host.pid";

int gStopWrite = -1;

void onStopSignal(int) {
    char c = 1;
    ssize_t ignored = write(gStopWrite, &c, 1);
    (void)ignored;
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

void writePidFile() {
    FILE *f = fopen(kPidFile, "we");
    if (f == nullptr) return;
    fprintf(f, "%d\n", getpid());
    fclose(f);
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
    int readyWrite = -1;
    if (daemon && detach(readyWrite) != 0) return 1;
    umask(022);

    int stop[2];
    if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    gStopWrite = stop[1];
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    KEST::HttpHost host(config, KEST::kWebAPIRunnerPath, KEST::kWebAPIAccountToolPath,
                        KEST::kWebAPIAccountsPath, KEST::kWebSessionStorePath);
    if (!host.Start()) return 1;
    if (daemon) {
        writePidFile();
        char ok = 1;
        if (write(readyWrite, &ok, 1) != 1) return 1;
        close(readyWrite);
    }
    host.Run(stop[0]);
    if (daemon) unlink(kPidFile);
    return 0;
}
