// A slow wide-area link between two joined units, as between two sites: in
// each unit a link emulator (tests/slow_link) holds what arrives over the
// link from the other unit for the profile's delay, loses its share and
// paces it to the profile's rate, so that each direction is delayed once.
// Nothing of the product is told or changed. Each object stops its emulator
// and removes its rule when it goes; a unit that goes first takes both.
#pragma once

#include <memory>
#include <string>

#include "support/test_unit.h"

namespace TidewellTest {

struct LinkProfile {
    const char *name;
    unsigned delayMs;  // each way
    unsigned jitterMs;
    double lossPercent;
    unsigned rateKbit;
};

// 400 ms +- 40 ms each way, 3 % loss, 2 Mbit/s: a poor link to a DR site.
extern const LinkProfile kLinkW;
// 150 ms +- 30 ms each way, 1 % loss, 8 Mbit/s.
extern const LinkProfile kLinkP;

// One direction: what `unit` receives on its link to the unit at peerAddr.
class SlowLinkEnd {
public:
    SlowLinkEnd(const Unit &unit, const std::string &peerAddr, const LinkProfile &profile);
    ~SlowLinkEnd();
    SlowLinkEnd(const SlowLinkEnd &) = delete;
    SlowLinkEnd &operator=(const SlowLinkEnd &) = delete;

    bool ok() const { return running_; }
    // Why the start failed.
    const std::string &why() const { return why_; }
    // Ends the delay: the rule removed, the emulator stopped (what it held
    // goes on at once); the emulator's statistics (a JSON line), "" when it
    // was not running.
    std::string stop();
    // The emulator killed outright, its rule left in place: the link as it
    // is when the emulator is gone.
    bool kill();
    // The emulator's lines for the TCP connections that opened, closed or
    // reset on this direction so far.
    std::string flows() const;
    const Unit &unit() const { return unit_; }

private:
    const Unit &unit_;
    std::string peerAddr_;
    bool running_ = false;
    std::string why_;
};

// Both directions between a and b.
class SlowLink {
public:
    SlowLink(const Unit &a, const std::string &addrA, const Unit &b, const std::string &addrB,
             const LinkProfile &profile);

    bool ok() const { return intoA_.ok() && intoB_.ok(); }
    std::string why() const { return intoA_.why() + intoB_.why(); }
    SlowLinkEnd &intoA() { return intoA_; }
    SlowLinkEnd &intoB() { return intoB_; }
    // Both directions fast again.
    void stop();
    // For a test that failed: what crossed the link in each direction, and
    // what both units logged (without the privilege notes of each web API
    // worker).
    std::string logs() const;

private:
    SlowLinkEnd intoA_, intoB_;
};

}  // namespace TidewellTest
