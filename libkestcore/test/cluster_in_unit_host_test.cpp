// Runs the statically linked in-unit tests of the cluster library, each
// suite inside a unit of its own.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/test_unit.h"

namespace {

void runSuiteInUnit(const std::string &tag, const std::string &suite) {
    TidewellTest::Unit unit(tag, {"256M"});
    ASSERT_TRUE(unit.ok());
    TidewellTest::RunResult r =
        unit.exec({std::string(TIDEWELL_BUILD_DIR) + "/libkestcore/kestcore_cluster_static_test",
                   "--gtest_filter=" + suite + ".*"});
    EXPECT_EQ(r.status, 0) << r.out;
    // A filter that matches nothing passes too: at least one test must run.
    std::smatch ran;
    ASSERT_TRUE(std::regex_search(r.out, ran, std::regex(R"(\[  PASSED  \] (\d+) test)"))) << r.out;
    EXPECT_GT(std::stoi(ran[1]), 0) << r.out;
}

}  // namespace

TEST(KestclusterInUnit, StateTests) { runSuiteInUnit("kc-ha-state", "HAState"); }
TEST(KestclusterInUnit, Priority) { runSuiteInUnit("kc-ha-prio", "HAPriority"); }
TEST(KestclusterInUnit, Configuration) { runSuiteInUnit("kc-ha-conf", "HAConf"); }
TEST(KestclusterInUnit, ResourceLocks) { runSuiteInUnit("kc-ha-locks", "HALocks"); }
