// Wall time and peak memory of the btrfs tool's receive against stock
// `btrfs receive`, for the same 1 GiB send stream, in one run inside a unit.
// Each side receives three times, alternating; the best time of each counts.
// The ratio is of the receiving process's wall time, with the volume flushed
// before each run; the time until the volume has written everything is shown
// beside it. The unit's volume lives in memory when /dev/shm has room, so
// that the host's disk does not drown the difference in noise.
//
//   btrfs_receive_bench            make a unit, run the measurement in it
//   btrfs_receive_bench --inside   the measurement itself (inside a unit)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench_support.h"

namespace {

using TidewellBench::now;
using TidewellBench::run;

constexpr const char *kOurs = "/sbin/btrfs";
constexpr const char *kStock = "/usr/bin/btrfs";
constexpr const char *kStream = "/tmp/bench.stream";  // tmpfs: reading it costs nothing

struct Sample {
    double seconds = 0;
    double flushed = 0;
    long maxRssKiB = 0;
    int status = -1;
};

Sample receive(const char *program, const std::string &into) {
    Sample sample;
    mkdir(into.c_str(), 0755);
    TidewellBench::syncVolume();
    double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(kStream, O_RDONLY);
        dup2(in, STDIN_FILENO);
        execl(program, "btrfs", "receive", "-e", into.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    sample.seconds = now() - start;
    int fd = open(into.c_str(), O_RDONLY | O_DIRECTORY);
    syncfs(fd);
    close(fd);
    sample.flushed = now() - start;
    sample.maxRssKiB = usage.ru_maxrss;
    sample.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return sample;
}

int inside() {
    if (!TidewellBench::makeSnapshot() ||
        !run(std::string(kStock) + " send -q -f " + kStream + " /volume1/snap") ||
        !TidewellBench::syncVolume()) {
        std::fprintf(stderr, "cannot prepare the stream\n");
        return 1;
    }
    struct stat st;
    stat(kStream, &st);
    std::printf("stream: %.1f MiB\n", static_cast<double>(st.st_size) / (1 << 20));
    Sample best[2];
    const char *order[] = {kStock, kOurs, kOurs, kStock, kStock, kOurs};
    for (int i = 0; i < 6; ++i) {
        bool ours = order[i] == kOurs;
        TidewellBench::progress("receive " + std::to_string(i + 1) + " of 6 (" +
                                (ours ? "ours" : "stock") + ") ...");
        std::string into = "/volume1/r" + std::to_string(i);
        Sample s = receive(order[i], into);
        std::printf("%-5s receive: %.2f s (%.2f s until flushed), max RSS %.1f MiB, exit %d\n",
                    ours ? "ours" : "stock", s.seconds, s.flushed,
                    static_cast<double>(s.maxRssKiB) / 1024, s.status);
        if (s.status != 0) return 1;
        // Keep the volume as empty for every run.
        if (!run("btrfs subvolume delete " + into +
                 "/snap >/dev/null && btrfs subvolume sync /volume1 >/dev/null"))
            return 1;
        Sample &b = best[ours ? 1 : 0];
        if (b.status != 0 || s.seconds < b.seconds) b = s;
        b.maxRssKiB = std::max(b.maxRssKiB, s.maxRssKiB);
    }
    std::printf("ratio ours/stock: %.3f (target <= 1.05); max RSS ours %.1f MiB, stock %.1f MiB\n",
                best[1].seconds / best[0].seconds, static_cast<double>(best[1].maxRssKiB) / 1024,
                static_cast<double>(best[0].maxRssKiB) / 1024);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    return TidewellBench::benchMain(argc, argv, inside, "btrfs-bench", "4G", 6e9);
}
