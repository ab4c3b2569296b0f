/*
 * Filters the waiting claims by the slot limits, then picks the smallest rank. Everything is
 * recomputed from the two lists passed in; nothing is kept between calls.
 */
#include "worker_slots.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace KEST {

namespace {

int runningOf(const std::vector<SlotClaim> &running, const SlotClaim &claim) {
    return static_cast<int>(std::count_if(running.begin(), running.end(), [&](const SlotClaim &r) {
        return r.login == claim.login && r.share == claim.share;
    }));
}

// The most calls the address of `claim` may run now.
int callShare(const std::vector<SlotClaim> &running, const std::vector<SlotClaim> &waiting,
              const SlotClaim &claim, int maxWorkers) {
    std::set<std::string> addresses;
    bool othersWait = false;
    for (const std::vector<SlotClaim> *list : {&running, &waiting})
        for (const SlotClaim &c : *list) {
            if (c.login) continue;
            addresses.insert(c.share);
            if (list == &waiting && c.share != claim.share) othersWait = true;
        }
    const int half = std::max(1, maxWorkers / 2);
    if (!othersWait) return half;
    // With 8 slots half is 4, and three addresses running or waiting cut it to 8 / 3 = 2. The set
    // cannot be empty here, since othersWait is set only after an insert; the outer max keeps the
    // share at 1 when addresses outnumber slots.
    return std::max(1, std::min(half, maxWorkers / static_cast<int>(addresses.size())));
}

}  // namespace

int NextToStart(const std::vector<SlotClaim> &running, const std::vector<SlotClaim> &waiting,
                int maxLogins, int maxWorkers) {
    const int logins = static_cast<int>(
        std::count_if(running.begin(), running.end(), [](const SlotClaim &c) { return c.login; }));
    const int calls = static_cast<int>(running.size()) - logins;
    auto mayStart = [&](const SlotClaim &c) {
        if (c.login) return logins < maxLogins;
        return calls < maxWorkers &&
               runningOf(running, c) < callShare(running, waiting, c, maxWorkers);
    };
    auto rank = [&](const SlotClaim &c) {
        // Compared left to right: a login with earlier failures yields to any startable call too,
        // and arrival order only breaks ties.
        return std::make_tuple(c.login && c.failedBefore ? 1 : 0, runningOf(running, c), c.order);
    };
    int next = -1;
    // The strict comparison keeps the lower index on equal ranks.
    for (size_t i = 0; i < waiting.size(); ++i)
        if (mayStart(waiting[i]) && (next < 0 || rank(waiting[i]) < rank(waiting[next])))
            next = static_cast<int>(i);
    return next;
}

}  // namespace KEST
