#include "connection_table.h"

#include <algorithm>

namespace KEST {

void ConnectionTable::Opened(Key connection, time_t now) {
    State &state = connections_[connection];
    state = State();
    state.came = now;
    state.idleSince = ++events_;
}

void ConnectionTable::Closed(Key connection) { connections_.erase(connection); }

void ConnectionTable::Requested(Key connection) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    it->second.requested = true;
    it->second.busy = true;
}

void ConnectionTable::Answered(Key connection) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    it->second.busy = false;
    it->second.idleSince = ++events_;
}

std::vector<ConnectionTable::Key> ConnectionTable::TakeSilent(time_t now, time_t seconds) {
    std::vector<Key> silent;
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (!it->second.requested && now - it->second.came >= seconds) {
            silent.push_back(it->first);
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
    return silent;
}

std::vector<ConnectionTable::Key> ConnectionTable::TakeOverCap() {
    std::vector<Key> over;
    if (connections_.size() <= cap_) return over;
    std::vector<std::pair<uint64_t, Key>> idle;
    for (const auto &entry : connections_)
        if (!entry.second.busy) idle.emplace_back(entry.second.idleSince, entry.first);
    const size_t excess = std::min(connections_.size() - cap_, idle.size());
    std::partial_sort(idle.begin(), idle.begin() + excess, idle.end());
    for (size_t i = 0; i < excess; ++i) {
        over.push_back(idle[i].second);
        connections_.erase(idle[i].second);
    }
    return over;
}

}  // namespace KEST
