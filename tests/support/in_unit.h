// Runs the rest of a test inside a fresh unit. On the host the macro makes a
// unit, runs this same test binary there filtered to the current test, checks
// that it passed and returns; inside the unit the test simply goes on. Tests
// that touch the system's absolute paths or btrfs start with it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_unit.h"

namespace TidewellTest {

inline bool insideUnit() { return getenv("TIDEWELL_IN_UNIT") != nullptr; }

inline void runCurrentTestInUnit(const std::vector<std::string> &volumes) {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(info->test_suite_name()) + "." + info->name();
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    Unit unit(info->name(), volumes);
    ASSERT_TRUE(unit.ok());
    RunResult r = unit.exec({"env", "TIDEWELL_IN_UNIT=1", exe, "--gtest_filter=" + name,
                             "--gtest_color=no", "--gtest_brief=1"});
    EXPECT_EQ(r.status, 0) << r.out << "\n-- syslog of the unit --\n" << unit.syslog();
}

}  // namespace TidewellTest

#define TIDEWELL_IN_UNIT(...)                                  \
    do {                                                       \
        if (!TidewellTest::insideUnit()) {                     \
            TidewellTest::runCurrentTestInUnit({__VA_ARGS__}); \
            return;                                            \
        }                                                      \
    } while (0)
