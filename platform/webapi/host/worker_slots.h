// Which call or login waiting for a worker takes a free slot.
//
// Password checks and method calls each have slots of their own. Of those
// waiting, a login from an address without failures goes first, then the
// address running the fewest of its kind, then the first come; so an address
// running none runs next. Alone, an address's calls hold at most half the
// call slots; while other addresses wait, at most its fair share (the slots
// divided among the addresses running or waiting), so that slow calls from a
// few peers leave every other caller the next free slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KEST {

struct SlotClaim {
    std::string share;  // the key its address shares room under
    bool login = false;
    bool failedBefore = false;  // its address has failed logins that count
    uint64_t order = 0;         // of its arrival
};

// The index in `waiting` of the claim that starts next, -1 when none may.
int NextToStart(const std::vector<SlotClaim> &running, const std::vector<SlotClaim> &waiting,
                int maxLogins, int maxWorkers);

}  // namespace KEST
