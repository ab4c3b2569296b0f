// Runs the one-unit cases of the node library (node_local_test.cpp) inside
// their own units, one unit per suite.
#include <gtest/gtest.h>

#include <string>

#include "support/test_unit.h"

namespace {

// Each call makes its own unit, so ids, databases and interfaces left by one suite can't reach
// another.
void runInUnit(const std::string &tag, const std::string &filter) {
    TidewellTest::Unit unit(tag, {"256M"});
    ASSERT_TRUE(unit.ok());
    TidewellTest::RunResult r = unit.exec({NODE_LOCAL_TEST, "--gtest_filter=" + filter});
    EXPECT_EQ(r.status, 0) << r.out << unit.syslog();
    // A status of 0 alone would also fit a program that ended before its tests ran, so the summary
    // line has to be there too.
    EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
}

}  // namespace

TEST(NodeLibraryInUnit, LocalNode) { runInUnit("node-id", "LocalNode.*"); }
TEST(NodeLibraryInUnit, NodeDatabase) { runInUnit("node-db", "NodeDB.*"); }
TEST(NodeLibraryInUnit, LocalSendersAndCaches) {
    runInUnit("node-local", "LocalSenders.*:Caches.*");
}
TEST(NodeLibraryInUnit, CredentialLayerAgainstOwnHost) { runInUnit("node-host", "OwnHost.*"); }
TEST(NodeLibraryInUnit, LocalInterfaces) { runInUnit("node-ifaces", "LocalInterfaces.*"); }
