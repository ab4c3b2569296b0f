// The sender's decisions, apart from the transfer that carries them out:
// which parent and clone sources each snapshot of a chain is sent with, and
// whether the send process recorded in a status file is to be signalled.
#pragma once

#include <string>
#include <vector>

namespace KestBtrfsReplica {
namespace SendDecisions {

struct ChainStep {
    std::string snapshot;
    // Empty: a full send.
    std::string parent;
    std::vector<std::string> clones;
};

// Each snapshot goes with the previous one as its parent (the first with the
// given parent), and every earlier parent stays a clone source.
std::vector<ChainStep> planChain(const std::vector<std::string> &snapshots,
                                 const std::string &parent, const std::vector<std::string> &clones);

enum class PidSignal {
    // The send has not recorded its pid yet: read it again later.
    AwaitPid,
    // Still no pid after the waits: the stop or pause fails.
    NoPid,
    // Nothing to signal: the send is over, or the pid names another process.
    Leave,
    Signal,
};

// state and pid as the token's status file holds them; recorded: the pid
// names the process that recorded it (see ProcessIdentity); mayWait: a
// stand-by send may still be waited for.
PidSignal decidePidSignal(int state, int pid, bool recorded, bool mayWait);

}  // namespace SendDecisions
}  // namespace KestBtrfsReplica
