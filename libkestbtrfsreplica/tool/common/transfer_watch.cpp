#include "common/transfer_watch.h"

#include <unistd.h>

#include <cstdio>

#include "kestbtrfsreplica/utils.h"
#include "kestcore/error.h"
#include "kestcore/file.h"
#include "state/engine_paths.h"
#include "state/process_identity.h"
#include "state/transfer_failure.h"

namespace KestBtrfsReplicaTool {

using KestBtrfsReplica::EnginePaths::statusFileOf;
using KestBtrfsReplica::ProcessIdentity::startTime;
namespace TransferFailure = KestBtrfsReplica::TransferFailure;

const char kWorkerGoneLine[] = "the transfer process ended without a final state\n";

namespace {

constexpr int kStateProcess = 1;

// A worker of an older build told no cause: the code's meaning stands in.
std::string causeOf(KestBtrfsReplica::SyncStatus &status, int errcode) {
    std::string cause = status.getCause();
    if (cause.empty()) cause = TransferFailure::meaningOf(errcode);
    if (cause.empty()) cause = "the transfer failed with code " + std::to_string(errcode);
    return cause;
}

}  // namespace

WorkerProcess::WorkerProcess(pid_t pid) : _pid(pid), _start(pid > 1 ? startTime(pid) : -1) {}

// Start times come in whole seconds of the wall clock, read afresh each
// time: two reads of one process may differ by one.
bool WorkerProcess::isAlive() const {
    if (_start == -1) return false;
    const time_t now = startTime(_pid);
    return now != -1 && now - _start <= 1 && _start - now <= 1;
}

int transferResult(const StatusRead &read) {
    switch (read.state) {
        case kStateFinish:
            return 0;
        case kStateStop:
            return TransferFailure::kStopped;
        default: {
            const int low = read.errcode & 0xff;
            return low == 0 || low == TransferFailure::kStopped ? -1 : read.errcode;
        }
    }
}

void printCause(const StatusRead &read) { printf("cause: %s\n", read.cause.c_str()); }

int pollTransfer(KestBtrfsReplica::SyncStatus &status, const WorkerProcess &worker,
                 unsigned intervalMs, const std::function<bool(const StatusRead &)> &onRead) {
    bool workerGone = false;
    for (;;) {
        StatusRead read;
        if (!status.getStateAndProgress(read.state, read.errcode, read.synced, read.total)) {
            printf("Get sync status failed. [0x%04X %s:%d]\n", WLIBCErrGet(), WLIBCErrorGetFile(),
                   WLIBCErrorGetLine());
            return -1;
        }
        if (read.state == kStateFail) read.cause = causeOf(status, read.errcode);
        if (onRead(read)) return transferResult(read);
        if (workerGone) {
            fputs(kWorkerGoneLine, stdout);
            return -1;
        }
        fflush(stdout);
        // A worker found gone gets one more read at once: it may have
        // written its final state just before it ended.
        workerGone = !worker.isAlive();
        if (!workerGone) usleep(intervalMs * 1000);
    }
}

bool isLiveTransfer(const std::string &token) {
    // Only a token the engine would take names a file here.
    if (!KestBtrfsReplica::Utils::isUUIDText(token)) return false;
    const std::string path = statusFileOf(token);
    if (WLIBCFileExist(path.c_str()) != 1) return false;
    KestBtrfsReplica::SyncStatus status;
    if (!KestBtrfsReplica::SyncStatus::initSyncStatus(status, token)) return false;
    int state = 0, errcode = 0, pid = -1;
    if (!status.getState(state, errcode) || !status.getPid(pid)) return false;
    return state == kStateProcess &&
           KestBtrfsReplica::ProcessIdentity::isRecordedProcess(pid, path);
}

}  // namespace KestBtrfsReplicaTool
