// The send-size estimate of snapshots, polled until it ends.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "common/snap_path_args.h"
#include "common/transfer_watch.h"
#include "kestbtrfsreplica/snap_commands.h"
#include "store/size_calculate_db.h"
#if __has_include("kestbtrfsreplica/snap_diff_calculator.h")
#include "kestbtrfsreplica/snap_diff_calculator.h"
#define KESTBTRFSREPLICA_HAS_SNAP_DIFF 1
#endif

namespace KestBtrfsReplicaTool {

namespace {

constexpr unsigned kEstimatePollMs = 300;

// The estimate's process, as its task row records it.
WorkerProcess estimateWorker(const std::string &taskId) {
    Json::Value rows;
    KestBtrfsReplica::SizeCalculateDB db;
    if (!db.List(rows) || !rows.isArray()) return WorkerProcess();
    for (const Json::Value &row : rows) {
        if (!row.isObject() || row["id"] != taskId || !row["pid"].isString()) continue;
        return WorkerProcess(static_cast<pid_t>(atoi(row["pid"].asCString())));
    }
    return WorkerProcess();
}

}  // namespace

#ifdef KESTBTRFSREPLICA_HAS_SNAP_DIFF
int HandleSnapDiff(int argc, char **argv) {
    if (argc < 3) {
        fputs("usage: --snap_diff <snap_path_1[snap_path_2...]>  [-p parent_path] "
              "[-c clone source...]\n",
              stdout);
        return -1;
    }
    const SnapPathArgs paths = parseSnapPathArgs({argv, argv + argc}, 2, false);
    KestBtrfsReplica::SnapDiffCalculator calculator;
    if (!KestBtrfsReplica::SnapDiffCalculator::CreateTask(calculator)) {
        fputs("Failed to create task\n", stdout);
        return -1;
    }
    int ret = calculator.Start(paths.snapshots, paths.parent, paths.clones);
    if (ret != 0) {
        std::cout << "Failed to start task. err: " << ret << std::endl;
        return ret;
    }
    const WorkerProcess worker = estimateWorker(calculator.getTaskID());
    bool workerGone = false;
    int errcode = 0;
    for (;;) {
        uint64_t total = 0;
        bool processing = false;
        ret = calculator.Get(total, processing, errcode);
        if (ret != 0) {
            std::cout << "Failed to get. err: " << ret << std::endl;
            return ret;
        }
        std::cout << "total size : " << total << std::endl;
        if (!processing) break;
        if (workerGone) {
            fputs(kWorkerGoneLine, stdout);
            return -1;
        }
        // A worker found gone gets one more read at once.
        workerGone = !worker.isAlive();
        if (!workerGone) usleep(kEstimatePollMs * 1000);
    }
    if (errcode != 0) {
        std::cout << "Failed to calculate. err : " << errcode << std::endl;
    } else {
        std::cout << "Success" << std::endl;
    }
    return 0;
}
#else
// Until the engine carries the estimate, no task can be made.
int HandleSnapDiff(int argc, char **) {
    if (argc < 3) {
        fputs("usage: --snap_diff <snap_path_1[snap_path_2...]>  [-p parent_path] "
              "[-c clone source...]\n",
              stdout);
        return -1;
    }
    fputs("Failed to create task\n", stdout);
    return -1;
}
#endif

}  // namespace KestBtrfsReplicaTool
