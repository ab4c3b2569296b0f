// What a slow wide-area link does to each packet that enters it: loses a
// share of them, lets one through at a time at its bit rate, and delivers
// each after the link's delay, which varies by a uniform jitter (so packets
// may come out in another order than they went in). Pure decisions on the
// times given, so that the emulator's loop and the tests share them.
#pragma once

#include <cstdint>
#include <random>

namespace SlowLink {

struct LinkShape {
    int64_t delayNs = 0;   // one way
    int64_t jitterNs = 0;  // the delay varies uniformly within +- this
    double loss = 0;       // the fraction of packets lost, 0 to 1
    uint64_t rateBps = 0;  // bits per second; 0 for no limit
};

class LinkModel {
public:
    LinkModel(const LinkShape &shape, uint64_t seed);

    // The fate of a packet of `bytes` that reaches the link at nowNs: false
    // when the link loses it; true with the time it leaves the far end in
    // releaseNs. Times are of one monotonic clock and never go back.
    bool admit(int64_t nowNs, uint32_t bytes, int64_t &releaseNs);

    // When the link's sending end is free again (the last admitted packet
    // is on the wire until then).
    int64_t wireFreeNs() const { return wireFreeNs_; }

private:
    LinkShape shape_;
    std::mt19937_64 random_;
    std::uniform_real_distribution<double> lossDraw_{0.0, 1.0};
    std::uniform_int_distribution<int64_t> jitterDraw_;
    int64_t wireFreeNs_ = 0;
};

}  // namespace SlowLink
