/*
 * Tracks the phase, address and timing of each connection and decides which ones must be closed to
 * keep limits on count, body memory and time. It closes nothing itself: methods return the keys to
 * close, and those entries are already gone from the table. A request moves from waiting through
 * arriving, served and perhaps queued to answering, then idle until the next head. The totals
 * bodyHeld_ and perAddress_ must match the entries, so entries are removed only through forget.
 */
#include "connection_table.h"

#include <algorithm>
#include <tuple>

namespace KEST {

std::vector<ConnectionTable::Key> ConnectionTable::Opened(Key connection,
                                                          const std::string &address, time_t now) {
    Closed(connection);  // a key the daemon reuses starts afresh
    State &state = connections_[connection];
    state.address = address;
    state.since = now;
    state.order = ++events_;
    ++perAddress_[address];
    lastNow_ = now;

    std::vector<Key> closing;
    // One opening adds at most one entry, so one victim is enough. The newcomer may itself be the
    // one returned.
    if (connections_.size() > limits_.maxConnections)
        forget(victim(connection, true, now, [](const State &) { return true; }), closing);
    return closing;
}

// An unknown key is ignored, so reporting the close of a connection that the table itself gave up
// does no harm.
void ConnectionTable::Closed(Key connection) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    std::vector<Key> ignored;
    forget(it, ignored);
}

void ConnectionTable::HeadArrived(Key connection, uint64_t length) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    State &state = it->second;
    leavePhase(state);
    state.phase = Phase::kArriving;
    state.heard = true;
    // Capped so that late never demands more bytes than the largest body allowed.
    state.length = std::min(length, limits_.maxBody);
    state.received = 0;
}

// `bytes` is what has just arrived and is added up; `held` is the connection's current total in
// memory and replaces the old figure.
std::vector<ConnectionTable::Key> ConnectionTable::BodyReceived(Key connection, uint64_t bytes,
                                                                uint64_t held) {
    std::vector<Key> closing;
    auto it = connections_.find(connection);
    if (it == connections_.end() || it->second.phase != Phase::kArriving) return closing;
    it->second.received += bytes;
    // `held` may also shrink. Unsigned arithmetic wraps, so with a total of 100 a change from 30
    // to 10 gives 80.
    bodyHeld_ += held - it->second.held;
    it->second.held = held;
    // With a limit of 100, a sender holding 60 and another connection holding 50, the other goes
    // and 60 remain. The sender is given up only when no other candidate holds memory. Each round
    // removes a holder, so the loop ends.
    while (bodyHeld_ > limits_.bodyMemory) {
        Entry out = victim(connection, false, lastNow_, [](const State &s) { return s.held != 0; });
        if (out == connections_.end()) {
            forget(connections_.find(connection), closing);
            break;
        }
        forget(out, closing);
    }
    return closing;
}

void ConnectionTable::Served(Key connection) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    leavePhase(it->second);
    it->second.phase = Phase::kServed;
}

// Takes effect only from the served phase, so a late report cannot undo an answer already under
// way. Unlike a served connection, a queued one can be chosen as a victim.
void ConnectionTable::Queued(Key connection) {
    auto it = connections_.find(connection);
    if (it != connections_.end() && it->second.phase == Phase::kServed)
        it->second.phase = Phase::kQueued;
}

void ConnectionTable::Trust(const std::string &address, time_t now) {
    // Bounded: beyond it the address trusted longest ago is forgotten.
    const size_t kMaxTrusted = 4096;
    trusted_[address] = now;
    lastNow_ = std::max(lastNow_, now);
    while (trusted_.size() > kMaxTrusted)
        trusted_.erase(
            std::min_element(trusted_.begin(), trusted_.end(),
                             [](const auto &a, const auto &b) { return a.second < b.second; }));
}

// Trust shelters an address only while it holds few connections: with a maximum of 256 up to 16,
// with 32 still 4. Trust ends when its age reaches trustSeconds.
bool ConnectionTable::sheltered(const std::string &address, time_t now) {
    const size_t kept = std::max<size_t>(4, limits_.maxConnections / 16);
    auto it = trusted_.find(address);
    return it != trusted_.end() && now - it->second < limits_.trustSeconds &&
           perAddress_[address] <= kept;
}

// Const form of sheltered: it uses find because operator[] could insert an entry. An address
// without connections passes the count test.
bool ConnectionTable::shelteredNow(const std::string &address, time_t now) const {
    const size_t kept = std::max<size_t>(4, limits_.maxConnections / 16);
    auto trusted = trusted_.find(address);
    auto held = perAddress_.find(address);
    return trusted != trusted_.end() && now - trusted->second < limits_.trustSeconds &&
           (held == perAddress_.end() || held->second <= kept);
}

time_t ConnectionTable::KeepAlive(Key connection, time_t now) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return limits_.requestSeconds;
    // Stored as well as returned, so that late grants the idle connection the same time.
    it->second.kept =
        sheltered(it->second.address, now) ? trustedRequestSeconds() : limits_.requestSeconds;
    return it->second.kept;
}

void ConnectionTable::Answering(Key connection, time_t now) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    leavePhase(it->second);
    it->second.phase = Phase::kAnswering;
    it->second.since = now;
    it->second.taken = 0;
}

void ConnectionTable::AnswerTaken(Key connection, uint64_t taken, time_t now) {
    auto it = connections_.find(connection);
    if (it == connections_.end() || it->second.phase != Phase::kAnswering) return;
    // The clock restarts only when more has been taken. A slow reader may go on, while a stalled
    // one runs out of time.
    if (taken > it->second.taken) it->second.since = now;
    it->second.taken = taken;
}

std::vector<ConnectionTable::Key> ConnectionTable::AnswersWaiting() const {
    std::vector<Key> waiting;
    for (const auto &c : connections_)
        if (c.second.phase == Phase::kAnswering) waiting.push_back(c.first);
    return waiting;
}

void ConnectionTable::Answered(Key connection, time_t now) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    leavePhase(it->second);
    it->second.phase = Phase::kIdle;
    it->second.since = now;
    // A fresh number ranks idle connections by their last answer instead of by when they were
    // opened.
    it->second.order = ++events_;
    it->second.heard = false;
}

std::vector<ConnectionTable::Key> ConnectionTable::HeadsWaiting() const {
    std::vector<Key> waiting;
    for (const auto &c : connections_)
        if (c.second.phase == Phase::kWaiting && !c.second.heard) waiting.push_back(c.first);
    return waiting;
}

void ConnectionTable::HeardFrom(Key connection) {
    auto it = connections_.find(connection);
    if (it != connections_.end()) it->second.heard = true;
}

std::vector<ConnectionTable::Key> ConnectionTable::TakeLate(time_t now, std::vector<Key> *idle) {
    std::vector<Key> closing;
    for (auto it = connections_.begin(); it != connections_.end();) {
        // Fetched first because forget erases the entry `it` points to.
        auto next = std::next(it);
        if (late(it->second, now))
            forget(it, idle != nullptr && it->second.phase == Phase::kIdle ? *idle : closing);
        it = next;
    }
    return closing;
}

bool ConnectionTable::late(const State &state, time_t now) const {
    const bool trusted = shelteredNow(state.address, now);
    const time_t answerSeconds = trusted
                                     ? std::max(limits_.answerSeconds, limits_.trustedAnswerSeconds)
                                     : limits_.answerSeconds;
    // A head under way (its caller spoke) from a trusted address; an idle
    // connection waits as long as its answer said.
    time_t requestSeconds = trusted && state.heard && state.phase != Phase::kIdle
                                ? trustedRequestSeconds()
                                : limits_.requestSeconds;
    if (state.phase == Phase::kIdle && state.kept > 0) requestSeconds = state.kept;
    // Time beyond the request allowance. With 30 seconds allowed and a rate of 1000 bytes per
    // second, a body 40 seconds after `since` must have reached 10000 bytes, or its full length if
    // that is less.
    const time_t past = now - state.since - requestSeconds;
    switch (state.phase) {
        case Phase::kWaiting:
        case Phase::kIdle:
            return past >= 0;
        case Phase::kAnswering:
            return now - state.since >= answerSeconds;
        case Phase::kArriving:
            // From the head's time on, the body keeps the least rate.
            return past > 0 && state.received < std::min(state.length, static_cast<uint64_t>(past) *
                                                                           limits_.minBodyRate);
        case Phase::kServed:
        case Phase::kQueued:  // its wait for a worker has a deadline of its own
            break;
    }
    return false;
}

ConnectionTable::Entry ConnectionTable::victim(Key newcomer, bool newcomerMayGo, time_t now,
                                               const std::function<bool(const State &)> &eligible) {
    // Smaller goes first: a stranger before an address trusted lately, the
    // address holding more before one holding fewer (a flood gives way
    // before a caller that holds one connection), the newcomer before an
    // established connection, an unfinished request, call or answer before
    // one idle after an answer, then the older before the newer.
    auto rank = [&](Entry it) {
        // Tuples compare from left to right, and the count is negated so that more connections
        // rank lower. A stranger's address with five connections (0, -5, ...) goes before one with
        // a single connection (0, -1, ...), and both go before a sheltered one (1, ...).
        const State &s = it->second;
        const int kind = it->first == newcomer ? 0 : s.phase == Phase::kIdle ? 2 : 1;
        return std::make_tuple(sheltered(s.address, now) ? 1 : 0,
                               -static_cast<long long>(perAddress_[s.address]), kind, s.order);
    };
    Entry best = connections_.end();
    for (Entry it = connections_.begin(); it != connections_.end(); ++it) {
        // Served connections are never chosen, so the result can be the end iterator even when the
        // table is not empty.
        if (it->second.phase == Phase::kServed || !eligible(it->second)) continue;
        if (it->first == newcomer && !newcomerMayGo) continue;
        if (best == connections_.end() || rank(it) < rank(best)) best = it;
    }
    return best;
}

// Accepts the end iterator, so a victim search without a result can be passed straight in.
void ConnectionTable::forget(Entry entry, std::vector<Key> &closing) {
    if (entry == connections_.end()) return;
    leavePhase(entry->second);
    auto held = perAddress_.find(entry->second.address);
    // Addresses without connections are dropped, so this map never outgrows the open connections.
    if (held != perAddress_.end() && --held->second == 0) perAddress_.erase(held);
    closing.push_back(entry->first);
    connections_.erase(entry);
}

// Gives the connection's body memory back to the total. Skipping it on a phase change would leave
// bodyHeld_ too high and push out other connections for memory no longer in use.
void ConnectionTable::leavePhase(State &state) {
    bodyHeld_ -= state.held;
    state.held = 0;
}

}  // namespace KEST
