// The link model's decisions on given times: delay, pacing to the bit rate,
// the jitter's range and the reordering it brings, the share lost, and
// the same fates again from the same seed.
#include "link_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using SlowLink::LinkModel;
using SlowLink::LinkShape;

// Cases are written in milliseconds and scaled by this to the model's nanoseconds.
constexpr int64_t kMs = 1000000;

LinkShape shape(int64_t delayMs, int64_t jitterMs, double loss, uint64_t rateBps) {
    LinkShape s;
    s.delayNs = delayMs * kMs;
    s.jitterNs = jitterMs * kMs;
    s.loss = loss;
    s.rateBps = rateBps;
    return s;
}

// Each case expects max(arrival, wire free) + wire time + delay. In the last one 2000 bytes at 8
// Mbit/s take 2 ms: the packet arriving at 1 waits until 2, is out at 4 and is released at 154.
TEST(LinkModel, EachPacketLeavesAfterItsTimeOnTheWireAndTheDelay) {
    struct Case {
        const char *what;
        LinkShape link;
        std::vector<int64_t> arrivals;  // ms
        uint32_t bytes;
        std::vector<int64_t> releases;  // ms
    } cases[] = {
        {"no rate: the delay alone", shape(400, 0, 0, 0), {0, 0, 5}, 1500, {400, 400, 405}},
        // 1500 bytes at 2 Mbit/s are 6 ms on the wire: a burst leaves one
        // after the other.
        {"a burst queues at the rate", shape(400, 0, 0, 2000000), {0, 0, 0}, 1500, {406, 412, 418}},
        {"an idle link starts at once",
         shape(400, 0, 0, 2000000),
         {0, 100, 200},
         1500,
         {406, 506, 606}},
        // The second comes while the first is on the wire, the third after.
        {"a packet waits for the one on the wire",
         shape(150, 0, 0, 8000000),
         {0, 1, 10},
         2000,
         {152, 154, 162}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The model carries the wire's busy time from packet to packet, so each case needs a fresh
        // one.
        LinkModel model(c.link, 1);
        for (size_t i = 0; i < c.arrivals.size(); ++i) {
            int64_t release = 0;
            ASSERT_TRUE(model.admit(c.arrivals[i] * kMs, c.bytes, release));
            EXPECT_EQ(release, c.releases[i] * kMs) << "packet " << i;
        }
    }
}

TEST(LinkModel, JitterSpreadsTheDelayEvenlyWithinItsRangeAndReorders) {
    LinkModel model(shape(400, 40, 0, 2000000), 7);
    int64_t low = INT64_MAX, high = 0, lastRelease = 0;
    int below = 0, above = 0, overtaken = 0;
    for (int i = 0; i < 20000; ++i) {
        const int64_t now = i * 10 * kMs;  // 10 ms apart: the wire is free each time
        int64_t release = 0;
        ASSERT_TRUE(model.admit(now, 1500, release));
        // admit() has just set wireFreeNs() to the end of this packet's own wire time, so the
        // difference is the delay with its jitter alone.
        const int64_t delay = release - model.wireFreeNs();
        low = std::min(low, delay);
        high = std::max(high, delay);
        (delay < 400 * kMs ? below : above)++;
        // Compared with the latest release so far, not just the previous packet's, so a packet
        // counts as overtaking any earlier one.
        if (release < lastRelease) ++overtaken;
        lastRelease = std::max(lastRelease, release);
    }
    EXPECT_GE(low, 360 * kMs);
    EXPECT_LE(high, 440 * kMs);
    // The outer 2 ms of an 80 ms range should catch about 500 of the 20000 draws.
    EXPECT_LT(low, 362 * kMs) << "the whole range is used";
    EXPECT_GT(high, 438 * kMs);
    // For a fair split the difference has a standard deviation of about 141, so 600 leaves room
    // for chance.
    EXPECT_NEAR(below, above, 600);
    EXPECT_GT(overtaken, 1000) << "packets closer than the jitter come out of order";
}

// Delay plus jitter runs from -20 to 40 ms here; the model raises a negative sum to 0. With no
// rate the wire ends at the arrival, so that is the earliest release.
TEST(LinkModel, AJitterAsLargeAsTheDelayNeverReleasesBeforeTheWire) {
    LinkModel model(shape(10, 30, 0, 0), 3);
    for (int i = 0; i < 1000; ++i) {
        int64_t release = 0;
        ASSERT_TRUE(model.admit(i * kMs, 100, release));
        EXPECT_GE(release, i * kMs);
    }
}

TEST(LinkModel, LosesItsShareAndLostPacketsTakeNoTimeOnTheWire) {
    for (double loss : {0.0, 0.01, 0.03, 1.0}) {
        SCOPED_TRACE(loss);
        LinkModel model(shape(400, 40, loss, 2000000), 11);
        int lost = 0;
        const int n = 100000;
        for (int i = 0; i < n; ++i) {
            const int64_t wireBefore = model.wireFreeNs();
            int64_t release = 0;
            if (!model.admit(i * kMs, 1500, release)) {
                ++lost;
                // A loss is decided before the wire time is touched.
                EXPECT_EQ(model.wireFreeNs(), wireBefore);
            }
        }
        EXPECT_NEAR(static_cast<double>(lost) / n, loss, 0.003);
    }
}

TEST(LinkModel, TheSameSeedGivesTheSameFates) {
    auto fates = [](uint64_t seed) {
        LinkModel model(shape(400, 40, 0.03, 2000000), seed);
        std::vector<int64_t> out;
        for (int i = 0; i < 2000; ++i) {
            int64_t release = -1;
            // Release times here are never negative, so -1 marks a loss and the comparison covers
            // both losses and times.
            out.push_back(model.admit(i * kMs, 1500, release) ? release : -1);
        }
        return out;
    };
    EXPECT_EQ(fates(42), fates(42));
    EXPECT_NE(fates(42), fates(43));
}

}  // namespace
