// Time of the send-size estimate of a 1 GiB snapshot of a few large files,
// from Start until its task is no longer in process, against a full stock
// `btrfs send` of the same snapshot into /dev/null, in one run inside a
// unit. Each side runs three times with the snapshot's data out of the page
// cache, alternating; the best time counts. The estimate reads no file data,
// so it should take a small part of the send's time.
//
//   snap_diff_bench            make a unit, run the measurement in it
//   snap_diff_bench --inside   the measurement itself (inside a unit)
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "kestbtrfsreplica/snap_diff_calculator.h"

namespace {

using KestBtrfsReplica::SnapDiffCalculator;
using TidewellBench::now;
using TidewellBench::run;

// The snapshot's file data leaves the page cache; the machine keeps the rest.
bool evictSnapshot() { return TidewellBench::evictFiles("/volume1/snap"); }

// Seconds from Start to the task's end, or a negative value on failure.
double estimate(uint64_t &size) {
    SnapDiffCalculator task;
    if (!evictSnapshot() || !SnapDiffCalculator::CreateTask(task)) return -1;
    const double start = now();
    if (task.Start({"/volume1/snap"}, "", {}) != 0) return -1;
    bool inProcess = true;
    int errcode = 0;
    while (inProcess) {
        usleep(10000);
        if (task.Get(size, inProcess, errcode) != 0) return -1;
    }
    return errcode == 0 ? now() - start : -1;
}

double fullSend() {
    if (!evictSnapshot()) return -1;
    const double start = now();
    return run("/usr/bin/btrfs send -q /volume1/snap > /dev/null") ? now() - start : -1;
}

int inside() {
    if (!TidewellBench::makeSnapshot()) {
        std::fprintf(stderr, "cannot prepare the snapshot\n");
        return 1;
    }
    double bestEstimate = 1e9, bestSend = 1e9;
    uint64_t size = 0;
    for (int round = 0; round < 3; ++round) {
        const bool estimateFirst = round % 2 == 0;
        double e = -1, s = -1;
        if (estimateFirst) e = estimate(size);
        s = fullSend();
        if (!estimateFirst) e = estimate(size);
        if (e < 0 || s < 0) {
            std::fprintf(stderr, "%s failed in round %d\n", e < 0 ? "estimate" : "send", round);
            return 1;
        }
        std::printf("round %d estimate %.3f s, send %.3f s\n", round, e, s);
        bestEstimate = std::min(bestEstimate, e);
        bestSend = std::min(bestSend, s);
    }
    std::printf("estimate: %.1f MiB\n", static_cast<double>(size) / (1 << 20));
    std::printf("estimate/send ratio: %.3f (target <= 0.25)\n", bestEstimate / bestSend);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    return TidewellBench::benchMain(argc, argv, inside, "estimate-bench", "3G", 6e9);
}
