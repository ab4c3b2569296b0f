// The send-size estimate of snapshots, polled until it ends.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/estimate_watch.h"
#include "common/snap_path_args.h"
#include "kestbtrfsreplica/snap_commands.h"
#include "kestbtrfsreplica/snap_diff_calculator.h"

namespace KestBtrfsReplicaTool {

namespace {

constexpr unsigned kEstimatePollMs = 300;

}  // namespace

// Takes the paths from argv[2] on, starts one task and follows it by polling. The argc test keeps
// argv[2] in range: the program name, --snap_diff and one path make the smallest accepted count,
// 3.
int HandleSnapDiff(int argc, char **argv) {
    if (argc < 3) {
        fputs(
            "usage: --snap_diff <snap_path_1[snap_path_2...]>  [-p parent_path] "
            "[-c clone source...]\n",
            stdout);
        return -1;
    }
    const SnapPathArgs paths = parseSnapPathArgs({argv, argv + argc}, 2, false);
    KestBtrfsReplica::SnapDiffCalculator calculator;
    // The task is created into the calculator first, as Start() and GetTaskID() below work on that
    // same object.
    if (!KestBtrfsReplica::SnapDiffCalculator::CreateTask(calculator)) {
        fputs("Failed to create task\n", stdout);
        return -1;
    }
    int ret = calculator.Start(paths.snapshots, paths.parent, paths.clones);
    if (ret != 0) {
        std::cout << "Failed to start task. err: " << ret << std::endl;
        return ret;
    }
    int errcode = 0;
    // Two kinds of error stay apart here: got says that the query itself failed, while errcode,
    // captured by reference so that it outlives the polling, carries the outcome of the
    // calculation.
    ret = pollEstimate(calculator.GetTaskID(), kEstimatePollMs, [&](bool &processing) {
        uint64_t total = 0;
        const int got = calculator.Get(total, processing, errcode);
        if (got != 0) {
            std::cout << "Failed to get. err: " << got << std::endl;
            return got;
        }
        std::cout << "total size : " << total << std::endl;
        return 0;
    });
    // Tested before errcode, which starts at 0: a query that failed without setting it would
    // otherwise be printed as "Success".
    if (ret != 0) return ret;
    if (errcode != 0) {
        std::cout << "Failed to calculate. err : " << errcode << std::endl;
    } else {
        std::cout << "Success" << std::endl;
    }
    return 0;
}

}  // namespace KestBtrfsReplicaTool
