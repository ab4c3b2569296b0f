// Runs the in-unit suites of the cluster commands, node status and settings,
// each inside a unit of its own where the stand-in cluster tools are installed.
#include <gtest/gtest.h>

#include <string>

#include "support/test_unit.h"

namespace {

void runCrmSuiteInUnit(const std::string &tag, const std::string &filter) {
    TidewellTest::Unit unit(tag, {"256M"});
    ASSERT_TRUE(unit.ok());
    TidewellTest::RunResult r =
        unit.exec({std::string(TIDEWELL_BUILD_DIR) + "/libkestcore/kestcore_cluster_static_test",
                   "--gtest_filter=" + filter});
    EXPECT_EQ(r.status, 0) << r.out;
    // A filter that matches nothing passes too: at least one test must run.
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("[  PASSED  ] 0 tests"), std::string::npos) << r.out;
}

}  // namespace

// The long waits run thousands of tool calls: each in a unit of its own, so
// that every run stays short on a loaded machine.
TEST(KestclusterCrmInUnit, Commands) {
    runCrmSuiteInUnit(
        "kc-ha-crm",
        "HACrm.*:-HACrm.Standby:HACrm.UnbindOfARemoteThatNeverLeaves*:HACrm.WaitLocalActive");
}
TEST(KestclusterCrmInUnit, Standby) { runCrmSuiteInUnit("kc-ha-standby", "HACrm.Standby"); }
TEST(KestclusterCrmInUnit, LongWaits) {
    runCrmSuiteInUnit("kc-ha-waits", "HACrm.UnbindOfARemoteThatNeverLeaves*:HACrm.WaitLocalActive");
}
TEST(KestclusterCrmInUnit, NodeStatusAndRole) { runCrmSuiteInUnit("kc-ha-node", "HANode.*"); }
TEST(KestclusterCrmInUnit, NodeSettings) { runCrmSuiteInUnit("kc-ha-settings", "HASettings.*"); }
TEST(KestclusterCrmInUnit, SerialNumbers) { runCrmSuiteInUnit("kc-ha-serial", "HASerial.*"); }
