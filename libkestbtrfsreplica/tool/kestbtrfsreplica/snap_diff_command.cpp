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
#include "kestbtrfsreplica/snap_diff_calculator.h"
#include "store/size_calculate_db.h"

namespace KestBtrfsReplicaTool {

namespace {

constexpr unsigned kEstimatePollMs = 300;
// The estimate's child records its pid itself: one that has not done so
// after this many polls (10 seconds) died before it could.
constexpr int kPollsWithoutPid = 34;

// The estimate's process as its task row records it; false while the row
// names none.
bool estimateWorker(const std::string &taskId, WorkerProcess &worker) {
    Json::Value rows;
    KestBtrfsReplica::SizeCalculateDB db;
    if (!db.List(rows) || !rows.isArray()) return false;
    for (const Json::Value &row : rows) {
        if (!row.isObject() || row["id"] != taskId || !row["pid"].isString()) continue;
        const int pid = atoi(row["pid"].asCString());
        if (pid <= 1) return false;
        worker = WorkerProcess(static_cast<pid_t>(pid));
        return true;
    }
    return false;
}

// Whether the estimate's process is gone; polls counts the polls so far.
bool estimateGone(const std::string &taskId, WorkerProcess &worker, bool &known, int polls) {
    if (!known) known = estimateWorker(taskId, worker);
    return known ? !worker.isAlive() : polls > kPollsWithoutPid;
}

}  // namespace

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
    WorkerProcess worker;
    bool workerKnown = false, workerGone = false;
    int errcode = 0;
    for (int polls = 1;; ++polls) {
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
        workerGone = estimateGone(calculator.GetTaskID(), worker, workerKnown, polls);
        if (!workerGone) usleep(kEstimatePollMs * 1000);
    }
    if (errcode != 0) {
        std::cout << "Failed to calculate. err : " << errcode << std::endl;
    } else {
        std::cout << "Success" << std::endl;
    }
    return 0;
}

}  // namespace KestBtrfsReplicaTool
