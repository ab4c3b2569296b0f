// The foreground transfer commands fork a worker that they never wait for,
// then poll the token's status file until a final state. A worker that dies
// without writing one (killed, crashed) must not leave the loop polling for
// ever: the worker is known by its pid and start time, so a later process
// given the same pid does not count as the worker.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "kestbtrfsreplica/sync_status.h"

namespace KestBtrfsReplicaTool {

class WorkerProcess {
public:
    WorkerProcess() = default;
    // Taken right after the fork: a worker already gone counts as gone.
    explicit WorkerProcess(pid_t pid);
    bool isAlive() const;

private:
    pid_t _pid = -1;
    time_t _start = -1;
};

// Transfer states of a status file.
enum TransferState { kStateFail = 2, kStateStop = 3, kStateFinish = 5 };

// The names the tools print for the transfer states 0..5.
inline const char *transferStateName(int state) {
    static const char *const names[] = {"StandBy", "Process", "Fail", "Stop", "Pause", "Finish"};
    return state >= 0 && state <= 5 ? names[state] : "Unknown";
}

inline bool isFinalState(int state) {
    return state == kStateFail || state == kStateStop || state == kStateFinish;
}

struct StatusRead {
    int state = 0;
    int errcode = 0;
    uint64_t synced = 0;
    uint64_t total = 0;
    // Why a failed transfer failed, in words (state 2 only): as its worker
    // told it, else what its code means.
    std::string cause;
};

// What a transfer that ended as read ends its command with: 0 done, the
// engine's 250 stopped, and a failure's code; a failure whose code would
// reach a shell as done or as stopped (its low byte 0 or 250) gives -1.
int transferResult(const StatusRead &read);

// The line that follows a failed transfer's own line: "cause: " and its cause.
void printCause(const StatusRead &read);

// Reads the status every interval and gives each read to onRead, which
// prints and answers whether it was the end. The transfer's result
// (transferResult) at the end; -1 when a read fails or the worker is gone
// and one more read shows no final state (both printed).
int pollTransfer(KestBtrfsReplica::SyncStatus &status, const WorkerProcess &worker,
                 unsigned intervalMs, const std::function<bool(const StatusRead &)> &onRead);

// The line printed when the worker died without a final state.
extern const char kWorkerGoneLine[];

// Whether the token's status file shows a transfer that runs now: state 1
// and a pid that is the process that recorded it. A paused or ended
// transfer's token is free.
bool isLiveTransfer(const std::string &token);

}  // namespace KestBtrfsReplicaTool
