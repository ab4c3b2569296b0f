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
                if (o.place == RecvPlace::Unproven) ++_unproven[o.address];
            }
        }
    }

    void dropExpired(int64_t nowMs) {
        for (size_t i = 0; i < _occupants.size(); ++i)
            if (_occupants[i].place != RecvPlace::Proven && _occupants[i].deadlineMs <= nowMs)
                drop(i);
    }

    // Each address within its share of connections, and all waiting ones
    // within theirs: the oldest waiting ones of the address that holds the
    // most give way.
    void dropExcess() {
        for (size_t i = 0; i < _occupants.size(); ++i) {
            const std::string &address = _occupants[i].address;
            if (!_gone[i] && _occupants[i].place == RecvPlace::Waiting &&
                _waiting[address] + _unproven[address] > _limits.heldPerAddress)
                drop(i);
        }
        while (_waitingTotal > _limits.waiting) drop(oldestOf(RecvPlace::Waiting, _waiting));
    }

    // Waiting ones, the oldest first, get a session while their address is
    // within its share and a place is free, or held by a session without a
    // token of an address that holds clearly more of them.
    void startWaiting() {
        for (size_t i = 0; i < _occupants.size(); ++i) {
            if (_gone[i] || _occupants[i].place != RecvPlace::Waiting) continue;
            const std::string &address = _occupants[i].address;
            if (_unproven[address] >= _limits.unprovenPerAddress) continue;
            if (_sessions >= _limits.sessions) {
                const size_t victim = oldestOf(RecvPlace::Unproven, _unproven);
                if (victim == kNone ||
                    _unproven[_occupants[victim].address] <= _unproven[address] + 1)
                    continue;
                drop(victim);
            }
            _plan.start.push_back(i);
            --_waiting[address];
            --_waitingTotal;
            ++_sessions;
            ++_unproven[address];
        }
    }

    RecvRoomPlan plan() { return _plan; }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    void drop(size_t i) {
        if (i == kNone || _gone[i]) return;
        _gone[i] = true;
        const RecvOccupant &o = _occupants[i];
        if (o.place == RecvPlace::Waiting) {
            _plan.close.push_back(i);
            --_waiting[o.address];
            --_waitingTotal;
        } else {
            _plan.cut.push_back(i);
            --_sessions;
            if (o.place == RecvPlace::Unproven) --_unproven[o.address];
        }
    }

    // The oldest occupant in place of the address that counts holds the
    // most of them; kNone when there is none.
    size_t oldestOf(RecvPlace place, std::map<std::string, size_t> &counts) const {
        size_t most = 0;
        for (const auto &entry : counts) most = std::max(most, entry.second);
        if (most == 0) return kNone;
        for (size_t i = 0; i < _occupants.size(); ++i)
            if (!_gone[i] && _occupants[i].place == place && counts[_occupants[i].address] == most)
                return i;
        return kNone;
    }

    const std::vector<RecvOccupant> &_occupants;
    const RecvRoomLimits &_limits;
    std::vector<bool> _gone;
    std::map<std::string, size_t> _waiting, _unproven;
    size_t _waitingTotal = 0;
    size_t _sessions = 0;
    RecvRoomPlan _plan;
};

}  // namespace

RecvRoomPlan planRoom(const std::vector<RecvOccupant> &occupants, const RecvRoomLimits &limits,
                      int64_t nowMs) {
    Planner planner(occupants, limits);
    planner.dropExpired(nowMs);
    planner.dropExcess();
    planner.startWaiting();
    return planner.plan();
}

}  // namespace KestBtrfsReplica
