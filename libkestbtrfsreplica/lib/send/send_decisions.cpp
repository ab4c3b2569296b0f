#include "send/send_decisions.h"

#include "kestbtrfsreplica/sync_status.h"

namespace KestBtrfsReplica {
namespace SendDecisions {

namespace {

// States of a status file as the sender writes them.
constexpr int kStandBy = 0;
constexpr int kProcess = 1;

}  // namespace

std::vector<ChainStep> planChain(const std::vector<std::string> &snapshots,
                                 const std::string &parent,
                                 const std::vector<std::string> &clones) {
    std::vector<ChainStep> plan;
    ChainStep next{"", parent, clones};
    for (const std::string &snapshot : snapshots) {
        next.snapshot = snapshot;
        plan.push_back(next);
        if (!next.parent.empty()) next.clones.push_back(next.parent);
        next.parent = snapshot;
    }
    return plan;
}

PidSignal decidePidSignal(int state, int pid, bool recorded, bool mayWait) {
    if (state == kStandBy && pid == -1) return mayWait ? PidSignal::AwaitPid : PidSignal::NoPid;
    if (state != kStandBy && state != kProcess) return PidSignal::Leave;
    // A send that died without recording its end leaves its pid behind.
    if (pid <= 0 || !recorded) return PidSignal::Leave;
    return PidSignal::Signal;
}

}  // namespace SendDecisions
}  // namespace KestBtrfsReplica
