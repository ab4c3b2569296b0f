#include "common/estimate_watch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/transfer_watch.h"
#include "store/size_calculate_db.h"

namespace KestBtrfsReplicaTool {

namespace {

// The estimate's child records its pid itself: one that has not done so
// after this many polls (10 seconds at 300 ms) died before it could.
constexpr unsigned kMsWithoutPid = 10000;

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

}  // namespace

int pollEstimate(const std::string &taskId, unsigned intervalMs,
                 const std::function<int(bool &running)> &readOnce) {
    WorkerProcess worker;
    bool workerKnown = false, workerGone = false;
    const unsigned pollsWithoutPid = kMsWithoutPid / (intervalMs == 0 ? 1 : intervalMs) + 1;
    for (unsigned polls = 1;; ++polls) {
        bool running = false;
        if (const int ret = readOnce(running)) return ret;
        if (!running) return 0;
        if (workerGone) {
            fputs(kWorkerGoneLine, stdout);
            return -1;
        }
        // A worker found gone gets one more read at once: it may have
        // written its end just before it ended.
        if (!workerKnown) workerKnown = estimateWorker(taskId, worker);
        workerGone = workerKnown ? !worker.isAlive() : polls > pollsWithoutPid;
        if (!workerGone) usleep(intervalMs * 1000);
    }
}

}  // namespace KestBtrfsReplicaTool
