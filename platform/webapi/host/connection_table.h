// The host's connections, on both ports together, and what they may hold.
//
// Every request has a bounded time to arrive whole, counted from the opening
// of its connection (or the answer to its previous request): its head within
// `requestSeconds`, and from then on its body no slower than `minBodyRate`
// bytes a second. Bodies being received share `bodyMemory` bytes (what
// their buffers take), so the host's memory stays bounded whatever the
// senders do: beyond it, bodies give way as connections do.
//
// An answer must be taken: once queued, its caller must take some of it
// every `answerSeconds`, or the connection is late like a request that did
// not arrive.
//
// An address trusted lately (below), while it holds few connections, has
// `trustedAnswerSeconds` for its answers instead, and for the head of a new
// connection whose caller has begun to speak (its TLS handshake under way)
// `trustedRequestSeconds`: a peer 600 ms away with loss waits seconds for a
// lost segment of its handshake or its answer, twice that when it is lost
// again, more once its link is busy. A connection that says nothing keeps
// the short clock whoever opens it; such an address's other talkers (other
// users of a trusted unit) gain nothing they could not hold already by not
// taking an answer. Once answered, such a connection waits for its next
// request as long as a head may take (a peer's process comes back after a
// transfer of its own), and the answer tells its caller how long
// (`KeepAlive`); any other waits `requestSeconds`.
//
// Room is kept for new callers: all connections together are at most
// `maxConnections`; an address (an IPv6 one by its /64) may hold any number
// while there is room. Beyond the bound a connection gives way, never one
// being served (its call running): addresses trusted lately (they showed a
// valid session or logged in, within `trustSeconds`) after all others while
// each holds at most a sixteenth of the room (at least 4), so that a holder
// of a session cannot flood the host under that cover either; then
// one of the address that holds the most, and of those the newcomer first (an
// established connection is not cut for it when every address holds as
// many), then one unfinished (its request not arrived whole, its call waiting
// for a worker, or its answer not taken), then one idle after an answer, the
// oldest first. So a caller that holds one connection keeps it while others
// flood the host, whatever they send, fail to read or ask to run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace KEST {

struct ConnectionLimits {
    size_t maxConnections = 256;
    time_t requestSeconds = 10;
    time_t answerSeconds = 10;               // the longest an answer may wait untaken
    uint64_t minBodyRate = 16384;            // bytes a second
    uint64_t maxBody = 1024 * 1024;          // the longest body taken
    uint64_t bodyMemory = 16 * 1024 * 1024;  // all bodies being received
    time_t trustSeconds = 600;               // how long an address stays trusted
    time_t trustedAnswerSeconds = 60;        // its answers' clock
    time_t trustedRequestSeconds = 30;       // its heads' clock
};

class ConnectionTable {
public:
    using Key = const void *;
    // The length of a body whose head announces none (a chunked body): it
    // must keep the least rate up to the longest body taken.
    static constexpr uint64_t kUnknownLength = UINT64_MAX;

    explicit ConnectionTable(const ConnectionLimits &limits) : limits_(limits) {}

    // Each call that answers connections has forgotten them here: the
    // caller closes them.

    // A new connection from `address` (its key: IPv6 by /64) at `now`: the
    // connection that gives way so that the bound holds, the newcomer
    // itself when no other may.
    std::vector<Key> Opened(Key connection, const std::string &address, time_t now);
    void Closed(Key connection);
    bool Holds(Key connection) const { return connections_.count(connection) != 0; }
    // The head of a request came, announcing a body of `length` bytes.
    void HeadArrived(Key connection, uint64_t length);
    // `bytes` more of its body came, and its buffer takes `held` bytes now:
    // the connections whose bodies give way so that all fit in the memory
    // for bodies, the receiver itself when no other may.
    std::vector<Key> BodyReceived(Key connection, uint64_t bytes, uint64_t held);
    // Its request arrived whole, or was answered before it did: it is being
    // served, and its body's room is free again.
    void Served(Key connection);
    // Its call waits for a worker: it may give way until Served again.
    void Queued(Key connection);
    // `address` showed a valid session or logged in at `now`.
    void Trust(const std::string &address, time_t now);
    // Its answer is being made at `now`: the seconds the connection will
    // wait for its next request once the answer went out, which the answer
    // tells its caller.
    time_t KeepAlive(Key connection, time_t now);
    // Its answer is queued at `now`: from now on it must be taken.
    void Answering(Key connection, time_t now);
    // Its caller has taken `taken` bytes of the connection in all: when more
    // than before, the answer's time begins again at `now`.
    void AnswerTaken(Key connection, uint64_t taken, time_t now);
    // The connections whose answer waits to be taken.
    std::vector<Key> AnswersWaiting() const;
    // Its answer went out whole at `now`: its next request's time begins.
    void Answered(Key connection, time_t now);
    // The new connections whose callers have not been heard from yet.
    std::vector<Key> HeadsWaiting() const;
    // Its caller has sent something (a TLS handshake begun).
    void HeardFrom(Key connection);
    // The connections whose request is late at `now`: a head that did not
    // come in time, or a body behind the least rate. Given `idle`, those
    // idle after an answer (kept alive, their caller did not come back) go
    // there instead.
    std::vector<Key> TakeLate(time_t now, std::vector<Key> *idle = nullptr);

    size_t Size() const { return connections_.size(); }
    uint64_t BodyMemoryHeld() const { return bodyHeld_; }

private:
    enum class Phase { kWaiting, kArriving, kServed, kQueued, kAnswering, kIdle };
    struct State {
        std::string address;
        Phase phase = Phase::kWaiting;
        time_t since = 0;     // when its request's time began
        uint64_t order = 0;   // orders those beginnings exactly
        uint64_t length = 0;  // of the body arriving
        uint64_t received = 0;
        uint64_t held = 0;   // the memory of its body, counted in bodyHeld_
        uint64_t taken = 0;  // bytes its caller took, while answering
        bool heard = false;  // its caller spoke since this request's time began
        time_t kept = 0;     // its wait for a next request once answered; 0: the short one
    };
    using Entry = std::map<Key, State>::iterator;

    bool late(const State &state, time_t now) const;
    // A trusted caller's clock for a head: never shorter than anyone's.
    time_t trustedRequestSeconds() const {
        return std::max(limits_.requestSeconds, limits_.trustedRequestSeconds);
    }
    // Of the connections `eligible` accepts, other than those being served,
    // the one to give way: `newcomer` last of its address, or never unless
    // `newcomerMayGo`; connections_.end() when none.
    Entry victim(Key newcomer, bool newcomerMayGo, time_t now,
                 const std::function<bool(const State &)> &eligible);
    // Whether `address` was trusted lately and holds no more than a
    // trusted address may keep.
    bool sheltered(const std::string &address, time_t now);
    // The same, without counting a connection of an address not known yet.
    bool shelteredNow(const std::string &address, time_t now) const;
    // Forgets the connection and adds it to `closing`.
    void forget(Entry entry, std::vector<Key> &closing);
    void leavePhase(State &state);

    ConnectionLimits limits_;
    uint64_t events_ = 0;
    uint64_t bodyHeld_ = 0;
    std::map<Key, State> connections_;
    std::map<std::string, size_t> perAddress_;
    std::map<std::string, time_t> trusted_;  // address, when it was trusted last
    time_t lastNow_ = 0;                     // the latest time told
};

}  // namespace KEST
