// When a sync asks the DR site whether it failed over: after a quiet spell,
// now and then while the stream moves, and never once the DR site holds the
// whole stream (an ask then only holds the sync's end over a slow link).
#include "dr_site_watch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using KestDR::DRSiteWatch;

// One look at the transfer, seconds after its start, and whether it asks.
struct Look {
    time_t at;
    uint64_t synced, total;
    bool asks;
};

struct Case {
    const char *name;
    std::vector<Look> looks;
};

// Failures name the case, not its bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class Watch : public ::testing::TestWithParam<Case> {};

TEST_P(Watch, AsksOnlyWhenDue) {
    DRSiteWatch watch;
    const time_t start = 1000;
    watch.Start(start);
    for (const Look &look : GetParam().looks)
        EXPECT_EQ(watch.Due(start + look.at, look.synced, look.total), look.asks)
            << "at " << look.at << " s, " << look.synced << " of " << look.total << " bytes";
}

const uint64_t kMiB = 1 << 20;

INSTANTIATE_TEST_SUITE_P(Cases, Watch,
                         ::testing::Values(
                             // Nothing moves: every 15 s.
                             Case{"Quiet",
                                  {{1, 0, 100 * kMiB, false},
                                   {14, 0, 100 * kMiB, false},
                                   {15, 0, 100 * kMiB, true},
                                   {29, 0, 100 * kMiB, false},
                                   {30, 0, 100 * kMiB, true}}},
                             // The stream moves: every 30 s from the last ask.
                             Case{"Moving",
                                  {{10, 47 * kMiB, 200 * kMiB, false},
                                   {20, 94 * kMiB, 200 * kMiB, false},
                                   {29, 141 * kMiB, 200 * kMiB, false},
                                   {30, 188 * kMiB, 200 * kMiB, true},
                                   // Quiet again for 15 s since it last moved.
                                   {44, 188 * kMiB, 200 * kMiB, false},
                                   {45, 188 * kMiB, 200 * kMiB, true}}},
                             // The size is not known yet (the estimate runs): the clocks hold.
                             Case{"SizeNotKnown", {{14, 0, 0, false}, {15, 0, 0, true}}},
                             // The DR site holds the whole stream; its post-receive steps run on a
                             // slow link for minutes: no ask, however long it stays so.
                             Case{"WholeStreamWent",
                                  {{5, 96 * 1024, 96 * 1024, false},
                                   {20, 96 * 1024, 96 * 1024, false},
                                   {40, 96 * 1024, 96 * 1024, false},
                                   {400, 96 * 1024, 96 * 1024, false}}},
                             // A stream larger than its estimate went whole too.
                             Case{"MoreThanEstimated", {{30, 101 * kMiB, 100 * kMiB, false}}}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
