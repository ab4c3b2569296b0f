// Inside a unit, for service_test: "start" and "running" call the service
// layer and print the result; run under the service's program path with no
// arguments it stands in for the receive daemon, as TW_STANDIN says:
// "listen-after:MS" writes its pid file, waits, then listens on port 5566;
// "exit:CODE" writes its pid file and ends without listening.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kestcore/platform_proc.h"
#include "kestcore/platform_service.h"

namespace {

const char kService[] = "pkgctl-Tidewell";

bool portAccepts() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(5566);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
}

int standIn() {
    const char *mode = getenv("TW_STANDIN");
    if (mode == nullptr || WLIBCProcPidFileCreate("/run/kestbtrfsreplicad.pid") != 0) return 1;
    if (strncmp(mode, "exit:", 5) == 0) return atoi(mode + 5);
    if (strncmp(mode, "listen-after:", 13) != 0) return 1;
    usleep(static_cast<useconds_t>(atoi(mode + 13)) * 1000);
    int fd = socket(AF_INET6, SOCK_STREAM, 0);
    struct sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(5566);
    a.sin6_addr = in6addr_any;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || listen(fd, 10) != 0) return 1;
    for (;;) pause();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return standIn();
    std::string cmd = argv[1];
    if (cmd == "start") {
        int rc = WLIBServiceStart(kService, 1);
        printf("start %d listening %d\n", rc, portAccepts() ? 1 : 0);
        return 0;
    }
    if (cmd == "running") {
        printf("running %d\n", WLIBServiceIsRunning(kService));
        return 0;
    }
    return 2;
}
