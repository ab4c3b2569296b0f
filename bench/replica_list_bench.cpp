// How listing replicas and reading one replica's progress grow with the
// number of replica records: a unit is filled through the engine's store with
// 10, 100 and 1,000 share replica records (each on a share directory of its
// own), and at each size `kestbtrfsreplica -l`, `kestsharereplica -l` and
// `kestbtrfsreplica -p` of one replica are timed as an administrator runs
// them. Each command runs several times; the best time counts. Targets: each
// list at most 100 ms at 1,000 records and growing linearly, -p at most 50 ms.
//
//   replica_list_bench            make a unit, run the measurement in it
//   replica_list_bench --inside   the measurement itself (inside a unit)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/utils.h"

namespace {

using KestBtrfsReplica::ReplicaConf;
using TidewellBench::now;

const std::string kBin = "/var/packages/Tidewell/target/bin/";

// Adds records until the unit holds count of them; false on a failure.
bool fillTo(int count, std::vector<std::string> &ids) {
    for (int i = static_cast<int>(ids.size()); i < count; ++i) {
        const std::string share = "bench" + std::to_string(i);
        if (mkdir(("/volume1/" + share).c_str(), 0755) != 0) return false;
        ReplicaConf conf;
        conf.setSrcPath("/volume1/@sharesnap/" + share);
        conf.setDstPath("/volume1/@sharesnap/" + share + "-copy");
        conf.setDstNodeID("bench-peer-node");
        Json::Value additional(Json::objectValue);
        additional["srcshare"] = share;
        additional["dstshare"] = share + "-copy";
        conf.setAdditional(additional);
        if (ReplicaConf::Create(conf, false) != 0) return false;
        ids.push_back(conf.getID());
    }
    return true;
}

// Gives the first record a transfer in progress, for -p to report.
bool startTransfer(const std::string &id) {
    std::string token;
    ReplicaConf conf;
    if (!KestBtrfsReplica::Utils::genToken(token) || ReplicaConf::Get(id, conf) != 0) return false;
    KestBtrfsReplica::SyncStatus status(token);
    conf.setToken(token);
    return status.isValid() && status.setStatus(1, 0) && status.setTotalSize(1 << 30) &&
           status.setSyncedSize(1 << 29) && conf.Update(KestBtrfsReplica::UPDATE_TOKEN) == 0;
}

// Seconds of one run of the command with its output discarded; negative
// when it could not run. The exit status is the command's own matter (-p
// answers with the transfer state).
double timeOnce(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    const double took = now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 127 ? -1 : took;
}

// Best of runs (after one untimed run), in milliseconds; negative on failure.
double bestMs(const std::vector<std::string> &argv, int runs) {
    if (timeOnce(argv) < 0) return -1;
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const double t = timeOnce(argv);
        if (t < 0) return -1;
        best = std::min(best, t);
    }
    return best * 1000;
}

int inside() {
    std::vector<std::string> ids;
    const int sizes[] = {10, 100, 1000};
    double listMs[2][3] = {};
    std::printf("%8s %12s %12s %12s\n", "records", "btrfs -l ms", "share -l ms", "-p ms");
    for (int s = 0; s < 3; ++s) {
        const int size = sizes[s];
        TidewellBench::progress("filling to " + std::to_string(size) + " records ...");
        if (!fillTo(size, ids) || (s == 0 && !startTransfer(ids[0]))) {
            std::fprintf(stderr, "cannot fill the unit\n");
            return 1;
        }
        // A slow list of many records would take minutes at more runs.
        const int runs = size >= 1000 ? 3 : 7;
        const double btrfsList = bestMs({kBin + "kestbtrfsreplica", "-l"}, runs);
        const double shareList = bestMs({kBin + "kestsharereplica", "-l"}, runs);
        const double progress = bestMs({kBin + "kestbtrfsreplica", "-p", ids[0]}, 9);
        if (btrfsList < 0 || shareList < 0 || progress < 0) {
            std::fprintf(stderr, "a command could not run\n");
            return 1;
        }
        listMs[0][s] = btrfsList;
        listMs[1][s] = shareList;
        std::printf("%8d %12.1f %12.1f %12.1f\n", size, btrfsList, shareList, progress);
        std::fflush(stdout);
    }
    // Ten times the records: at most ten times the time when the growth is
    // linear (less, as the start of the program stays the same), about a
    // hundred times when it is quadratic.
    std::printf(
        "time at 1000 over time at 100 records: btrfs -l %.1f, share -l %.1f "
        "(linear: <= 10)\n",
        listMs[0][2] / listMs[0][1], listMs[1][2] / listMs[1][1]);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    return TidewellBench::benchMain(argc, argv, inside, "list-bench", "1G", 2e9);
}
