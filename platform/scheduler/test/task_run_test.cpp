// When a task's runs fall due, and which stored runs are usable.
#include "store/task_run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "json_ext.h"

namespace {

using KestSched::TaskRun;

const std::vector<std::string> kCommand = {"/bin/true"};

// Run k falls due k periods after the start, and LastDueAt gives the highest k already reached, or
// 0 before the first. With 15 minutes, 45 * 60 + 30 = 2730 seconds hold three whole periods of
// 900, so the answer is 3; the start itself counts as no run.
TEST(TaskRun, RunsFallDueEveryPeriodCountedFromItsStart) {
    const time_t since = 1000000;
    const TaskRun every15(since, 15, 127, kCommand);
    const struct {
        time_t now;
        long lastDue;
    } cases[] = {
        {since - 3600, 0},        {since, 0},
        {since + 15 * 60 - 1, 0}, {since + 15 * 60, 1},
        {since + 30 * 60 - 1, 1}, {since + 45 * 60 + 30, 3},
        {since + 24 * 3600, 96},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(every15.LastDueAt(c.now, 60), c.lastDue) << c.now - since;
        // DueTime must agree with LastDueAt: now lies at or after the run returned and before the
        // next one. At 0 no run is due yet, so there is nothing to compare.
        if (c.lastDue > 0) {
            EXPECT_LE(every15.DueTime(c.lastDue, 60), c.now);
            EXPECT_GT(every15.DueTime(c.lastDue + 1, 60), c.now);
        }
    }
    // A shortened minute shortens every period alike.
    EXPECT_EQ(every15.LastDueAt(since + 45, 1), 3);
    // Two periods of 15 minutes of one second each: 2 * 15 * 1 = 30.
    EXPECT_EQ(every15.DueTime(2, 1), since + 30);
}

// The lowest bit of the mask is Sunday and the next one Monday, so 126, which is 127 without the
// lowest bit, leaves out Sunday alone.
TEST(TaskRun, OnlyTheMaskedWeekDaysRun) {
    // The sample times are laid out in UTC, so the zone is pinned: further west, 01:00 UTC on
    // Sunday is still Saturday.
    setenv("TZ", "UTC", 1);
    tzset();
    const time_t sunday = 1767484800;  // 2026-01-04 00:00 UTC
    // Ten minutes into Monday, close enough to midnight to show a day boundary that is off.
    const time_t monday = sunday + 24 * 3600 + 600;
    const struct {
        int mask;
        bool sundayRuns, mondayRuns;
    } cases[] = {{127, true, true}, {1, true, false}, {2, false, true}, {126, false, true}};
    for (const auto &c : cases) {
        const TaskRun run(sunday, 60, c.mask, kCommand);
        EXPECT_EQ(run.RunsOnDayOf(sunday + 3600), c.sundayRuns) << c.mask;
        EXPECT_EQ(run.RunsOnDayOf(monday), c.mondayRuns) << c.mask;
    }
}

TEST(TaskRun, OnlyWholeRunsAreRead) {
    // The last word holds a space and must come back as one word, not two.
    const TaskRun good(42, 5, 62, {"/usr/sbin/kest-storage", "snap-take", "share", "a b"});
    TaskRun read;
    ASSERT_TRUE(read.FromJson(good.ToJson()));
    EXPECT_EQ(read.ToJson(), good.ToJson());

    const char *const spoilt[] = {
        R"({"repeat_min": 5, "week_days": 62, "command": ["/bin/true"]})",
        R"({"since": -1, "repeat_min": 5, "week_days": 62, "command": ["/bin/true"]})",
        R"({"since": 1, "repeat_min": 0, "week_days": 62, "command": ["/bin/true"]})",
        R"({"since": 1, "repeat_min": 1441, "week_days": 62, "command": ["/bin/true"]})",
        R"({"since": 1, "repeat_min": "5", "week_days": 62, "command": ["/bin/true"]})",
        R"({"since": 1, "repeat_min": 5, "week_days": 0, "command": ["/bin/true"]})",
        R"({"since": 1, "repeat_min": 5, "week_days": 128, "command": ["/bin/true"]})",
        R"({"since": 1, "repeat_min": 5, "week_days": 62, "command": []})",
        R"({"since": 1, "repeat_min": 5, "week_days": 62, "command": ["true"]})",
        R"({"since": 1, "repeat_min": 5, "week_days": 62, "command": ["/bin/true", 3]})",
        R"({"since": 1, "repeat_min": 5, "week_days": 62, "command": ["/bin/echo", "a\u0000b"]})",
        R"({"since": 1, "repeat_min": 5, "week_days": 62, "command": "/bin/true"})",
        R"([1])",
    };
    for (const char *text : spoilt) {
        Json::Value json;
        ASSERT_TRUE(JsonExt::fromString(text, json)) << text;
        // Starting from a filled run lets the comparison below show a field that was overwritten
        // before the refusal.
        TaskRun run = good;
        EXPECT_FALSE(run.FromJson(json)) << text;
        EXPECT_EQ(run.ToJson(), good.ToJson()) << "left unchanged: " << text;
    }
}

}  // namespace
