// The web API host's memory under floods that need no credential: 256
// connections from eight addresses (the most the host holds) that send 1 MiB
// bodies all but their last byte, over https and over http; bodies that
// trickle in a byte every 5 s; connections idle after an answer. Prints, for
// each, the serving process's peak resident memory and its ratio to the
// memory before the floods. Bodies being received share a bounded room
// (16 MiB by default), so no flood should grow the host by much more than
// that.
//
//   webapi_host_flood_bench             make a unit, run inside it
//   webapi_host_flood_bench --inside    the measurement
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

const std::string kTarget = "/var/packages/Tidewell/target";
const int kSeconds = 20;

struct Flood {
    const char *name;
    std::string options;  // of `hold_connections.py flood`
    int port;
};

// Resident memory of a process in MB; -1 when it cannot be read.
double residentMB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return atof(line.c_str() + 6) / 1024.0;
    return -1;
}

// The serving process of the host: the child of its supervisor.
pid_t servingProcess() {
    std::ifstream pidFile("/run/webapi-host.pid");
    pid_t supervisor = 0;
    pidFile >> supervisor;
    std::ifstream children("/proc/" + std::to_string(supervisor) + "/task/" +
                           std::to_string(supervisor) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

// Runs the flood from eight addresses of the unit's loopback while sampling
// the host's memory; its peak.
double peakUnder(const Flood &flood, pid_t host, std::string &report) {
    std::vector<std::string> argv = {"/usr/bin/python3", HOLD_CONNECTIONS_SCRIPT, "flood"};
    std::istringstream options(flood.options);
    for (std::string word; options >> word;) argv.push_back(word);
    for (const std::string &a : {std::string("127.0.0.1"), std::to_string(flood.port),
                                 std::string("32"), std::to_string(kSeconds)})
        argv.push_back(a);
    for (int i = 11; i <= 18; ++i) argv.push_back("127.0.0." + std::to_string(i));
    const std::string out = "/tmp/flood-bench.json";
    pid_t child = fork();
    if (child == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(127);
        std::vector<char *> args;
        for (std::string &a : argv) args.push_back(&a[0]);
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    double peak = residentMB(host);
    int status = 0;
    while (child > 0 && waitpid(child, &status, WNOHANG) == 0) {
        peak = std::max(peak, residentMB(host));
        usleep(100 * 1000);
    }
    std::ifstream in(out);
    std::getline(in, report);
    return peak;
}

int inside() {
    if (!TidewellBench::run(kTarget + "/sbin/webapi-host --daemon")) {
        fprintf(stderr, "the host does not start\n");
        return 1;
    }
    const pid_t host = servingProcess();
    // A few answers first, so that the baseline holds what serving takes.
    TidewellBench::run(
        "for i in 1 2 3; do curl -sk -o /dev/null https://127.0.0.1:8443/webapi/query.cgi; done");
    const double baseline = residentMB(host);
    if (host <= 0 || baseline <= 0) {
        fprintf(stderr, "cannot read the host's memory\n");
        return 1;
    }
    printf("host before the floods: %.1f MB\n", baseline);
    const Flood floods[] = {
        {"1 MiB bodies but their last byte, https",
         "--tls --length 1048576 --ahead 1048575 --every 1000", 8443},
        {"1 MiB bodies but their last byte, http", "--length 1048576 --ahead 1048575 --every 1000",
         8080},
        {"bodies of 900000 bytes, a byte every 5 s, https", "--tls --length 900000 --every 5",
         8443},
        {"idle after an answer, https", "--tls --probe", 8443},
    };
    for (const Flood &flood : floods) {
        TidewellBench::progress(std::string("flood: ") + flood.name + " ...");
        std::string report;
        const double peak = peakUnder(flood, host, report);
        printf("%s: peak %.1f MB, ratio to before %.2f\n  flood: %s\n", flood.name, peak,
               peak / baseline, report.c_str());
        if (residentMB(host) < 0) {
            printf("the host ended under the flood\n");
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    return TidewellBench::benchMain(argc, argv, inside, "bench-host-flood", "256M", 1e9);
}
