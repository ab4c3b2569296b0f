#include "receive/recv_room.h"

#include <algorithm>
#include <map>

namespace KestBtrfsReplica {

namespace {

class Planner {
public:
    Planner(const std::vector<RecvOccupant> &occupants, const RecvRoomLimits &limits)
        : _occupants(occupants), _limits(limits), _gone(occupants.size(), false) {
        for (const RecvOccupant &o : occupants) {
            if (o.place == RecvPlace::Waiting) {
                ++_waiting[o.address];
                ++_waitingTotal;
            } else {
                ++_sessions;
                if (o.place == RecvPlace::Unproven) count(o, +1);
            }
        }
    }

    void dropExpired(int64_t nowMs) {
        for (size_t i = 0; i < _occupants.size(); ++i)
            if (_occupants[i].place != RecvPlace::Proven && _occupants[i].deadlineMs <= nowMs)
                drop(i);
    }

    // Each address within its share of connections, and all waiting ones
    // within theirs: the newest waiting ones of the address that holds the
    // most without a token give way, expected senders only when nothing
    // else is left.
    void dropExcess() {
        for (bool expected : {false, true})
            for (size_t i = _occupants.size(); i-- > 0;)
                if (isWaiting(i) && _occupants[i].expected == expected &&
                    held(_occupants[i].address) > _limits.heldPerAddress)
                    drop(i);
        auto heldBy = [this](const std::string &a) { return held(a); };
        while (_waitingTotal > _limits.waiting) {
            size_t i = pickOfMost([this](size_t k) { return isWaiting(k) && !isExpected(k); },
                                  heldBy, Newest);
            if (i == kNone)
                i = pickOfMost([this](size_t k) { return isWaiting(k); }, heldBy, Newest);
            if (i == kNone) break;
            drop(i);
        }
    }

    // Expected senders, then waiting ones that spoke, then silent ones, the
    // oldest first of each, get a session while their address is within its
    // share and a place is free or can be freed for them.
    void startWaiting() {
        for (int rank = 0; rank < 3; ++rank)
            for (size_t i = 0; i < _occupants.size(); ++i)
                if (isWaiting(i) && rankOf(_occupants[i]) == rank) tryStart(i);
    }

    RecvRoomPlan plan() { return _plan; }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    enum Order { Oldest, Newest };

    bool isWaiting(size_t i) const {
        return !_gone[i] && _occupants[i].place == RecvPlace::Waiting;
    }
    bool isUnproven(size_t i) const {
        return !_gone[i] && _occupants[i].place == RecvPlace::Unproven;
    }
    bool isExpected(size_t i) const { return _occupants[i].expected; }
    // A session without a token that may give way to another: never an
    // expected sender's.
    bool mayGiveWay(size_t i) const { return isUnproven(i) && !isExpected(i); }
    static int rankOf(const RecvOccupant &o) { return o.expected ? 0 : o.spoke ? 1 : 2; }
    static size_t countOf(const std::map<std::string, size_t> &counts, const std::string &a) {
        auto it = counts.find(a);
        return it == counts.end() ? 0 : it->second;
    }
    // Connections of an address without a valid token, waiting or in session.
    size_t held(const std::string &a) const { return countOf(_waiting, a) + countOf(_unproven, a); }

    // A session without a token counted in or out of its address's counts.
    void count(const RecvOccupant &o, int step) {
        _unproven[o.address] += step;
        if (!o.spoke) _silent[o.address] += step;
    }

    void tryStart(size_t i) {
        const RecvOccupant &o = _occupants[i];
        // An expected sender is not kept out by strangers of its own
        // address: the oldest of them gives way.
        if (countOf(_unproven, o.address) >= _limits.unprovenPerAddress &&
            !(o.expected && drop(oldestStrangerOf(o.address))))
            return;
        if (_sessions >= _limits.sessions && !makeRoomFor(o)) return;
        _plan.start.push_back(i);
        --_waiting[o.address];
        --_waitingTotal;
        ++_sessions;
        count(o, +1);
    }

    // A full room frees a place for o: any session without a token gives
    // way to an expected sender; a session that never said a word gives way
    // to a connection that spoke; any gives way to an address that holds
    // clearly fewer. An expected sender's session never gives way. The
    // address that holds the most gives its oldest, the one that has waited
    // longest without showing a token.
    bool makeRoomFor(const RecvOccupant &o) {
        auto unproven = [this](const std::string &a) { return countOf(_unproven, a); };
        const size_t any = pickOfMost([this](size_t i) { return mayGiveWay(i); }, unproven, Oldest);
        if (o.expected) return drop(any);
        if (o.spoke) {
            const size_t silent =
                pickOfMost([this](size_t i) { return mayGiveWay(i) && !_occupants[i].spoke; },
                           [this](const std::string &a) { return countOf(_silent, a); }, Oldest);
            if (silent != kNone) return drop(silent);
        }
        if (any == kNone ||
            countOf(_unproven, _occupants[any].address) <= countOf(_unproven, o.address) + 1)
            return false;
        return drop(any);
    }

    size_t oldestStrangerOf(const std::string &address) const {
        for (size_t i = 0; i < _occupants.size(); ++i)
            if (mayGiveWay(i) && _occupants[i].address == address) return i;
        return kNone;
    }

    // Whether i was there to go.
    bool drop(size_t i) {
        if (i == kNone || _gone[i]) return false;
        _gone[i] = true;
        const RecvOccupant &o = _occupants[i];
        if (o.place == RecvPlace::Waiting) {
            _plan.close.push_back(i);
            --_waiting[o.address];
            --_waitingTotal;
        } else {
            _plan.cut.push_back(i);
            --_sessions;
            if (o.place == RecvPlace::Unproven) count(o, -1);
        }
        return true;
    }

    // Of the occupants that match, the oldest or the newest of the address
    // that counts the most; kNone when none matches.
    template <class Match, class Count>
    size_t pickOfMost(Match match, Count countOfAddress, Order order) const {
        size_t most = 0;
        for (size_t i = 0; i < _occupants.size(); ++i)
            if (match(i)) most = std::max(most, countOfAddress(_occupants[i].address));
        if (most == 0) return kNone;
        const size_t n = _occupants.size();
        for (size_t k = 0; k < n; ++k) {
            const size_t i = order == Oldest ? k : n - 1 - k;
            if (match(i) && countOfAddress(_occupants[i].address) == most) return i;
        }
        return kNone;
    }

    const std::vector<RecvOccupant> &_occupants;
    const RecvRoomLimits &_limits;
    std::vector<bool> _gone;
    std::map<std::string, size_t> _waiting, _unproven, _silent;
    size_t _waitingTotal = 0;
    size_t _sessions = 0;
    RecvRoomPlan _plan;
};

}  // namespace

std::vector<int> claimTokens(const std::vector<int64_t> &handedAt,
                             const std::vector<RecvClaimant> &claimants) {
    // One second of slack: the hand-out and the accept are stamped by two
    // processes in whole seconds.
    constexpr int64_t kSlack = 1;
    std::vector<int> taken(claimants.size(), -1);
    std::vector<bool> free(handedAt.size(), true);
    auto take = [&](size_t i) {
        for (size_t t = 0; t < handedAt.size(); ++t) {
            if (!free[t] || handedAt[t] > claimants[i].arrivedAt + kSlack) continue;
            free[t] = false;
            taken[i] = static_cast<int>(t);
            return;
        }
    };
    // Those from a reserved port first; of each kind, sessions keep theirs
    // first and a waiting connection takes what is left.
    for (bool reserved : {true, false}) {
        for (size_t i = 0; i < claimants.size(); ++i)
            if (claimants[i].reservedPort == reserved && !claimants[i].waiting &&
                claimants[i].holdsToken)
                take(i);
        for (size_t i = 0; i < claimants.size(); ++i)
            if (claimants[i].reservedPort == reserved && claimants[i].waiting) take(i);
    }
    return taken;
}

RecvRoomPlan planRoom(const std::vector<RecvOccupant> &occupants, const RecvRoomLimits &limits,
                      int64_t nowMs) {
    Planner planner(occupants, limits);
    planner.dropExpired(nowMs);
    planner.dropExcess();
    planner.startWaiting();
    return planner.plan();
}

}  // namespace KestBtrfsReplica
