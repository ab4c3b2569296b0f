#include "dr_site_watch.h"

namespace KestDR {

void DRSiteWatch::Start(time_t now) {
    movedAt_ = askedAt_ = now;
    lastSynced_ = 0;
}

bool DRSiteWatch::Due(time_t now, uint64_t synced, uint64_t total) {
    if (synced != lastSynced_) {
        lastSynced_ = synced;
        movedAt_ = now;
    }
    // The DR site holds the whole stream: only the post-receive steps are
    // left, which a failover does not cut off (a sync that fails on them
    // asks the DR site then). An ask now would only hold the sync's end.
    if (total > 0 && synced >= total) return false;
    const time_t every = now - movedAt_ >= kQuietSeconds ? kQuietSeconds : kAskEverySeconds;
    if (now - askedAt_ < every) return false;
    askedAt_ = now;
    return true;
}

}  // namespace KestDR
