// When a sync's watch of its running transfer asks the DR site whether it
// failed over: a transfer that goes through nothing for a while may be one
// the DR site cut off, and one that moves may go to a copy that failed over
// meanwhile. The asks are calls over the link the stream needs too, so they
// stay few, and none is made once the whole stream went.
#pragma once

#include <cstdint>
#include <ctime>

namespace KestDR {

class DRSiteWatch {
public:
    // A transfer that went through nothing this long is asked about, and so
    // often after. Its progress shows only every 47 MiB, so on a slow link a
    // transfer looks quiet most of the time.
    static constexpr time_t kQuietSeconds = 15;
    // While it moves, the DR site is asked now and then too.
    static constexpr time_t kAskEverySeconds = 30;

    // The transfer was started at now.
    void Start(time_t now);
    // Whether to ask the DR site now, given the bytes of its stream the
    // transfer went through and the stream's size (0: not known yet).
    bool Due(time_t now, uint64_t synced, uint64_t total);

private:
    time_t movedAt_ = 0, askedAt_ = 0;
    uint64_t lastSynced_ = 0;
};

}  // namespace KestDR
