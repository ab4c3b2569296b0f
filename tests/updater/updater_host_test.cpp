// Runs the updater's in-unit tests inside units: the boot partition and the
// system disk as ext2 and ext4 images, the partition tool's stand-in and the
// checksum program of the unit.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/test_unit.h"

namespace {

const std::string kStaticTest =
    std::string(TIDEWELL_BUILD_DIR) + "/tests/updater/updater_static_test";

void expectRan(const TidewellTest::Unit &unit, const std::string &filter) {
    TidewellTest::RunResult r =
        unit.exec({kStaticTest, "--gtest_filter=" + filter, "--gtest_color=no"});
    EXPECT_EQ(r.status, 0) << r.out << "\n-- syslog --\n" << unit.syslog();
    // A filter that matches nothing passes too: at least one test must run.
    std::smatch ran;
    ASSERT_TRUE(std::regex_search(r.out, ran, std::regex(R"(\[  PASSED  \] (\d+) test)"))) << r.out;
    EXPECT_GT(std::stoi(ran[1]), 0) << r.out;
}

}  // namespace

TEST(UpdaterInUnit, ProgressMessageAndLog) {
    TidewellTest::Unit unit("updt-files", {"256M"});
    ASSERT_TRUE(unit.ok());
    expectRan(unit, "Progress.*:UpdateLog.*:Commands.*");
    EXPECT_NE(unit.syslog().find("updater_util.c:"), std::string::npos);
    EXPECT_NE(unit.syslog().find("failed to execute cmd=[exit 3], ret = 3"), std::string::npos);
}

TEST(UpdaterInUnit, AnalysisAndVersionGate) {
    TidewellTest::Unit unit("updt-analysis", {"256M"});
    ASSERT_TRUE(unit.ok());
    expectRan(unit,
              "VersionGate.*:InPatchDir.Readers:InPatchDir.Analysis*:InPatchDir.System*:"
              "InPatchDir.Network*:InPatchDir.PatchVerification");
}

TEST(UpdaterInUnit, DiskCheck) {
    TidewellTest::Unit unit("updt-disk", {"256M"});
    ASSERT_TRUE(unit.ok());
    ASSERT_TRUE(unit.addBlockDevice("/dev/sda1", "ext4", "64M"));
    expectRan(unit, "InPatchDir.DiskCheck*:InPatchDir.MountRoot*");
    EXPECT_NE(unit.syslog().find("already mounted. dev=/dev/sda1, path=/tmpRoot"),
              std::string::npos);
}

// The RAID answer is read once per process: a unit and a run of their own.
TEST(UpdaterInUnit, RaidSystemPartition) {
    TidewellTest::Unit unit("updt-raid", {"256M"});
    ASSERT_TRUE(unit.ok());
    ASSERT_TRUE(unit.addBlockDevice("/dev/md0", "ext4", "64M"));
    expectRan(unit, "InPatchDir.RaidSystemPartition*");
}

TEST(UpdaterInUnit, BootPartitionFlash) {
    TidewellTest::Unit unit("updt-flash", {"256M"});
    ASSERT_TRUE(unit.ok());
    ASSERT_TRUE(unit.addBlockDevice("/dev/kestboot2", "ext2", "8M"));
    expectRan(unit, "BootFlash.*-BootFlash.ImageThatNeverVerifies*");
    std::string log = unit.syslog();
    EXPECT_NE(log.find("updater.c:"), std::string::npos);
    EXPECT_NE(log.find("Lake of zImage for upgrade"), std::string::npos);
    EXPECT_NE(log.find("Restore [vendor] fail"), std::string::npos);
}

// Five verifications with their waits: a unit of its own, beside the others.
TEST(UpdaterInUnit, BootPartitionVerifyRetries) {
    TidewellTest::Unit unit("updt-retries", {"256M"});
    ASSERT_TRUE(unit.ok());
    ASSERT_TRUE(unit.addBlockDevice("/dev/kestboot2", "ext2", "8M"));
    expectRan(unit, "BootFlash.ImageThatNeverVerifies*");
    EXPECT_NE(unit.syslog().find("failed to verify images, retry 4"), std::string::npos);
}
