// Runs the core library's volume, file-system, cluster-role and service
// configuration tests inside units of two btrfs volumes.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/test_unit.h"

namespace {

void runInTwoVolumeUnit(const std::string &tag, const std::string &filter) {
    TidewellTest::Unit unit(tag, {"256M", "256M"});
    ASSERT_TRUE(unit.ok());
    TidewellTest::RunResult r =
        unit.exec({std::string(TIDEWELL_BUILD_DIR) + "/libkestcore/kestcore_static_test",
                   "--gtest_filter=" + filter});
    EXPECT_EQ(r.status, 0) << r.out;
    std::smatch ran;
    ASSERT_TRUE(std::regex_search(r.out, ran, std::regex(R"(\[  PASSED  \] (\d+) test)"))) << r.out;
    EXPECT_GT(std::stoi(ran[1]), 0) << r.out;
}

}  // namespace

TEST(KestcoreStorageInUnit, Volumes) { runInTwoVolumeUnit("kc-vol", "VolumeTable.*"); }

TEST(KestcoreStorageInUnit, FileSystemsAndClusterRole) {
    runInTwoVolumeUnit("kc-fs", "FileSystems.*:GlusterRole.*");
}

TEST(KestcoreStorageInUnit, ServiceConfiguration) { runInTwoVolumeUnit("kc-svc", "ServiceCfg.*"); }
