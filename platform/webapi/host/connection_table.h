// The host's connections, on both ports together: when each came, whether it
// has sent a request yet, and whether a request of it is being served. The
// host closes a connection that stays silent past its first seconds, and
// keeps room for new callers: beyond its cap of connections, the one idle
// the longest (no request of it being served) gives way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <vector>

namespace KEST {

class ConnectionTable {
public:
    using Key = const void *;

    explicit ConnectionTable(size_t cap) : cap_(cap) {}

    void Opened(Key connection, time_t now);
    void Closed(Key connection);
    // A request of the connection came; it is busy until Answered.
    void Requested(Key connection);
    // Its request ended; the connection is idle from now on.
    void Answered(Key connection);

    // The connections that sent no request within `seconds` of coming,
    // forgotten here: the caller closes them.
    std::vector<Key> TakeSilent(time_t now, time_t seconds);
    // The idle connections that must give way so that no more than the cap
    // stay, the longest idle first, forgotten here: the caller closes them.
    std::vector<Key> TakeOverCap();

    size_t Size() const { return connections_.size(); }

private:
    struct State {
        time_t came = 0;
        uint64_t idleSince = 0;  // the event after which it went idle
        bool requested = false;  // it has sent a request
        bool busy = false;       // a request of it is being served
    };
    size_t cap_;
    uint64_t events_ = 0;  // orders the connections' changes exactly
    std::map<Key, State> connections_;
};

}  // namespace KEST
