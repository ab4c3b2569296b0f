// The receive server's room: who of the connections it holds gets a session
// process, who waits for one and who must go. Anyone can connect to the
// port, while only a sender holds a valid token, so a connection that has
// shown none has little claim: a session goes at its token deadline (counted
// from the session's start, never from its wait for room), a waiting
// connection at its wait deadline; one address holds at most a few sessions
// without a token (its further connections wait, a bounded number of them),
// and a session that has shown a valid token is never cut off to make room.
// A sender speaks first, so a connection that has said something is served
// ahead of silent ones and may take the place of a session that never said
// a word. Better still, a connection from an address that was just issued a
// token through the web API (a login no stranger has) is an expected
// sender, one per token: it starts ahead of everyone else, may take the
// place of any session without a valid token that is not expected itself
// (also of its own address when that address is at its share), and is the
// last to give way. Pure decisions; RecvSessionTable carries them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KestBtrfsReplica {

struct RecvRoomLimits {
    // Session processes at once.
    size_t sessions;
    // Sessions of one address that have not shown a valid token.
    size_t unprovenPerAddress;
    // Connections one address holds without a valid token, waiting ones
    // included.
    size_t heldPerAddress;
    // Connections waiting for a session, all addresses together.
    size_t waiting;
};

enum class RecvPlace {
    Waiting,   // accepted, no session process yet
    Unproven,  // a session that has shown no valid token yet
    Proven,    // a session that has shown a valid token
};

struct RecvOccupant {
    std::string address;
    RecvPlace place;
    // When it goes unless it has shown a valid token by then: the end of its
    // wait for a session, or of its session's time to show a token.
    int64_t deadlineMs;
    // Its peer has sent something (waiting) or its session has taken a
    // command: a sender does so at once, an idle stranger never.
    bool spoke = false;
    // It holds (or, waiting, takes) one of the tokens issued to its
    // address and not used up: likely the sender.
    bool expected = false;
};

// What must happen now, as indices into the occupants given.
struct RecvRoomPlan {
    std::vector<size_t> start;  // waiting ones that get a session now
    std::vector<size_t> cut;    // sessions without a valid token that end now
    std::vector<size_t> close;  // waiting ones closed now
};

// One connection of an address, as the tokens issued to that address are
// shared out among its connections.
struct RecvClaimant {
    // It waits for a session (else its session runs).
    bool waiting;
    // Its session runs on an expected sender's clock (it took a token).
    bool holdsToken;
    // Seconds since the epoch of its accept.
    int64_t arrivedAt;
    // It comes from a port below 1024: a privileged process of its unit
    // opened it, as a sender does; any user there may open the others.
    bool reservedPort = false;
};

// Each token issued to an address is one sender's, and a sender asks for
// its token before it connects: of the address's connections (claimants, in
// accept order), one takes a token that was handed out before it came, the
// oldest connection the earliest such token, while tokens are left. A
// running session keeps the token it holds only while that token was
// handed out before it came: a token handed out again (the sender's next
// attempt) is no longer the older session's, which goes back to a
// stranger's clock. Connections from a reserved port are served first,
// sessions and waiting ones alike, so that a user of the sender's unit who
// connects between the sender's hand-out and its connect (as often as it
// likes) never takes the sender's clock: the sender's connection takes the
// token from such a session. handedAt: the tokens' hand-out times, ascending. For
// each claimant, the index of the token it holds or takes; -1 for none (a
// stranger's clock).
std::vector<int> claimTokens(const std::vector<int64_t> &handedAt,
                             const std::vector<RecvClaimant> &claimants);

// occupants in accept order, the oldest first. Over its share, an address
// gives way newest first, so an address's first connection (often the real
// sender among strangers) is the last of it to go; an expected sender goes
// only where nothing else is left to give way.
RecvRoomPlan planRoom(const std::vector<RecvOccupant> &occupants, const RecvRoomLimits &limits,
                      int64_t nowMs);

}  // namespace KestBtrfsReplica
