/*
 * Drives NoticeTally with made-up times, so no test has to wait for an interval. Most cases share
 * a fixture whose sink records each line and its level; they then compare the record with what
 * should have been written, in order. The last two build their own tally in an inner block, so
 * that its destructor runs before the results are checked.
 */
#include "room/notice_tally.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using room::NoticeTally;
using std::chrono::seconds;
using Lines = std::vector<std::string>;

struct TallyFixture : ::testing::Test {
    Lines lines;
    std::vector<int> levels;
    NoticeTally::Clock::time_point t0 = NoticeTally::Clock::now();
    // The sink writes into lines and levels, so tally must be declared after them: members are
    // destroyed in reverse order, and the tally's destructor can still call the sink.
    NoticeTally tally{seconds(60), [this](int level, const std::string &line) {
                          levels.push_back(level);
                          lines.push_back(line);
                      }};
    // Sends n notices, all at the same moment. The numbering restarts at 0 with each call, which
    // is why later intervals again begin with "closed connection 0".
    void Closed(int n, seconds at) {
        for (int i = 0; i < n; ++i)
            tally.Note("closed", 6, "closed connection " + std::to_string(i), "connections closed",
                       t0 + at);
    }
};

TEST_F(TallyFixture, WritesTheFirstAtOnceAndCountsTheRestUntilTheIntervalEnds) {
    Closed(1000, seconds(0));
    EXPECT_EQ(lines, Lines({"closed connection 0"}));
    // At 59 seconds the interval is still open, so the 999 counted notices stay unwritten.
    tally.Flush(t0 + seconds(59));
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_EQ(tally.NextFlush(), t0 + seconds(60));
    tally.Flush(t0 + seconds(60));
    EXPECT_EQ(lines, Lines({"closed connection 0", "999 more connections closed"}));
    // The summary carries the level of the notice that opened the interval.
    EXPECT_EQ(levels, std::vector<int>({6, 6}));
    // Nothing left to write: the kind was forgotten.
    EXPECT_EQ(tally.NextFlush(), NoticeTally::Clock::time_point::max());
    tally.Flush(t0 + seconds(600));
    EXPECT_EQ(lines.size(), 2u);
}

TEST_F(TallyFixture, TheNextNoticeAfterTheIntervalWritesTheCountThenItself) {
    Closed(3, seconds(0));
    // Note itself finds the interval over and writes the old count before the new line.
    Closed(1, seconds(61));  // no Flush between
    EXPECT_EQ(lines,
              Lines({"closed connection 0", "2 more connections closed", "closed connection 0"}));
}

TEST_F(TallyFixture, KindsAreCountedApart) {
    tally.Note("a", 4, "a1", "of a", t0);
    tally.Note("b", 6, "b1", "of b", t0 + seconds(10));
    tally.Note("a", 4, "a2", "of a", t0 + seconds(20));
    tally.Note("b", 6, "b2", "of b", t0 + seconds(20));
    tally.Note("b", 6, "b3", "of b", t0 + seconds(20));
    // At 60 seconds b has been open for only 50, having started at 10; its interval ends at 70.
    tally.Flush(t0 + seconds(60));  // a's interval ended, b's not yet
    EXPECT_EQ(lines, Lines({"a1", "b1", "1 more of a"}));
    tally.Flush(t0 + seconds(70));
    EXPECT_EQ(lines, Lines({"a1", "b1", "1 more of a", "2 more of b"}));
    EXPECT_EQ(levels, std::vector<int>({4, 6, 4, 6}));
}

TEST_F(TallyFixture, ALoneNoticeWritesNoCount) {
    Closed(1, seconds(0));
    // Forgets the kind without a line, because its count is 0; the notice at 200 therefore opens a
    // new interval.
    tally.Flush(t0 + seconds(120));
    Closed(1, seconds(200));
    EXPECT_EQ(lines, Lines({"closed connection 0", "closed connection 0"}));
}

TEST_F(TallyFixture, WrittenCountsKeepTheIntervalOpen) {
    Closed(3, seconds(0));
    tally.WriteCounts();
    EXPECT_EQ(lines, Lines({"closed connection 0", "2 more connections closed"}));
    // Still within the interval: counted, not written.
    Closed(4, seconds(30));
    EXPECT_EQ(lines.size(), 2u);
    tally.WriteCounts();
    // The first call has zeroed the count, so this one must not write the 4 again.
    tally.WriteCounts();  // nothing more to write
    EXPECT_EQ(lines.back(), "4 more connections closed");
    EXPECT_EQ(lines.size(), 3u);
    // Once the interval ended, the next notice is written whole again.
    tally.Flush(t0 + seconds(60));
    // The flush at 60 wrote nothing, as the count was already 0, so this notice brings the total
    // to four lines.
    Closed(1, seconds(61));
    EXPECT_EQ(lines.back(), "closed connection 0");
    EXPECT_EQ(lines.size(), 4u);
}

TEST_F(TallyFixture, ForgottenCountsAreNeverWritten) {
    Closed(5, seconds(0));
    tally.Forget();
    // Only the first line was written before Forget, so the four counted notices must not turn up
    // here.
    tally.FlushAll();
    EXPECT_EQ(lines, Lines({"closed connection 0"}));
    // Nothing of the kind is held: the next notice opens an interval.
    Closed(1, seconds(1));
    EXPECT_EQ(lines, Lines({"closed connection 0", "closed connection 0"}));
}

TEST(NoticeTally, ManyKindsStayBoundedAndNoCountIsLost) {
    Lines lines;
    unsigned long counted = 0;
    {
        NoticeTally tally(
            seconds(60),
            [&](int, const std::string &line) {
                lines.push_back(line);
                // Summaries begin with their number, so stoul reads the 2 from "2 more notices";
                // first lines contain no " more " and are passed over.
                if (line.find(" more ") != std::string::npos) counted += std::stoul(line);
            },
            4);
        auto t = NoticeTally::Clock::now();
        // With room for 4 kinds and one fixed time, a fifth kind finds no ended interval, so Note
        // writes out all the held counts and starts over.
        for (int k = 0; k < 100; ++k)
            for (int i = 0; i < 3; ++i)
                tally.Note("kind" + std::to_string(k), 0, "first", "notices", t);
    }  // the destructor writes what is still counted
    // Each kind: one line written, two counted.
    EXPECT_EQ(counted, 200u);
    // One first line and one summary for each of 100 kinds make 200 at most.
    EXPECT_LE(lines.size(), 200u);
}

TEST(NoticeTally, DestructionWritesPendingCounts) {
    Lines lines;
    {
        NoticeTally tally(seconds(60), [&](int, const std::string &l) { lines.push_back(l); });
        // No time is given, so these calls rely on Note's default; the five must fall within 60
        // seconds.
        for (int i = 0; i < 5; ++i) tally.Note("x", 0, "x", "x notices");
    }
    EXPECT_EQ(lines, Lines({"x", "4 more x notices"}));
}

}  // namespace
