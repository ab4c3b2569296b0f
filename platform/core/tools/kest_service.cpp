// kest-service: the platform's package services from a shell, for the
// package's scripts.
//   kest-service start NAME    starts the service unless it runs, and waits
//                              until it accepts connections; exit 0 or 1
//   kest-service status NAME   exit 0 when it runs, else 1
#include <cstdio>
#include <cstring>

#include "kestcore/platform_service.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: kest-service start|status NAME\n", stderr);
        return 2;
    }
    if (strcmp(argv[1], "start") == 0) return WLIBServiceStart(argv[2], 1) == 0 ? 0 : 1;
    if (strcmp(argv[1], "status") == 0) return WLIBServiceIsRunning(argv[2]) ? 0 : 1;
    fputs("usage: kest-service start|status NAME\n", stderr);
    return 2;
}
