// Runs the statically linked in-unit tests of the core library inside units.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/test_unit.h"

namespace {

void runInUnit(const std::string &tag, const std::string &filter) {
    TidewellTest::Unit unit(tag, {"256M"});
    ASSERT_TRUE(unit.ok());
    TidewellTest::RunResult r =
        unit.exec({std::string(TIDEWELL_BUILD_DIR) + "/libkestcore/kestcore_static_test",
                   "--gtest_filter=" + filter});
    EXPECT_EQ(r.status, 0) << r.out;
    // A filter that matches nothing passes too: at least one test must run.
    std::smatch ran;
    ASSERT_TRUE(std::regex_search(r.out, ran, std::regex(R"(\[  PASSED  \] (\d+) test)"))) << r.out;
    EXPECT_GT(std::stoi(ran[1]), 0) << r.out;
}

}  // namespace

TEST(KestcoreInUnit, FileLocks) { runInUnit("kc-locks", "FileLock.*"); }

TEST(KestcoreInUnit, SerialNumberAndStaticLink) {
    runInUnit("kc-serial", "SerialNumber.*:StaticLink.*");
}

TEST(KestcoreInUnit, ConfigurationTests) { runInUnit("kc-conf", "ConfTests.*"); }
