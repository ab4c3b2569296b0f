// The end of the receive sessions of a token, asked by a unit that will
// receive nothing more with it (its copy became writable): the sessions'
// processes go at once, and what they held is released as the daemon
// releases it after a session that ended without its clean-up.
#pragma once

#include <string>

namespace KestBtrfsReplica {

// Ends every process of a session holding token (the session and its
// "btrfs receive") and waits for them; the token is then unlocked, its
// resume copy kept. True when no session of token is left.
bool EndReceiveSessions(const std::string &token);

// Where the next receive with a token resumes, as this unit tells it.
struct ReceiveResumePoint {
    // The token is known here.
    bool known = false;
    // A session of it still runs: what it keeps is not settled yet.
    bool running = false;
    // The snapshot of which a checkpoint stands ("" when none): the next
    // stream of it continues from there.
    std::string snapshot;
    // The stream bytes between two checkpoints a receive takes here (the
    // first one comes after an eighth more).
    unsigned long long every = 0;
};
ReceiveResumePoint ResumePointOf(const std::string &token);

}  // namespace KestBtrfsReplica
