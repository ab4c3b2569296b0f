// Runs the in-unit tests of checksum lists and boot partitions inside units
// that have the boot partitions and the unit's checksum program.
#include <chrono>
#include <string>

#include "in_unit_runner.h"
#include "support/wait_for.h"

using kestcoretest::expectRan;
using kestcoretest::kStaticTest;

namespace {

const std::string kBootHold = std::string(TIDEWELL_BUILD_DIR) + "/libkestcore/kestcore-boot-hold";

bool addBootPartitions(const TidewellTest::Unit &unit) {
    return unit.addBlockDevice("/dev/kestboot1", "ext2", "8M") &&
           unit.addBlockDevice("/dev/kestboot2", "ext2", "8M");
}

}  // namespace

TEST(KestcoreDevicesInUnit, ChecksumLists) {
    TidewellTest::Unit unit("kc-cksum", {"256M"});
    ASSERT_TRUE(unit.ok());
    expectRan(unit.exec({kStaticTest, "--gtest_filter=ChecksumList.*:SysDevice.*"}));
}

TEST(KestcoreDevicesInUnit, BootLock) {
    TidewellTest::Unit unit("kc-boot", {"256M"});
    ASSERT_TRUE(unit.ok());
    ASSERT_TRUE(addBootPartitions(unit));
    expectRan(unit.exec({kStaticTest, "--gtest_filter=BootLock.*"}));
}

// The boot lock is system-wide within a unit, and each unit is a system of
// its own: while one unit holds its boot partition, another mounts at once.
TEST(KestcoreDevicesInUnit, TwoUnitsMountAtOnce) {
    TidewellTest::Unit a("kc-boot-a", {"256M"});
    TidewellTest::Unit b("kc-boot-b", {"256M"});
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(addBootPartitions(a) && addBootPartitions(b));
    // The holder keeps the partition for longer than the test may run: it
    // still holds it when the other unit has mounted and let go.
    const std::string holding = "grep -q '^/dev/kestboot2 /tmp/bootmnt ' /proc/mounts";
    ASSERT_EQ(a.sh(kBootHold + " 3600 >/tmp/hold.out 2>&1 &").status, 0);
    TidewellTest::RunResult held = a.sh(TidewellTest::shellWaitFor(
        "the holder's mount", 30, "grep -q mounted /tmp/hold.out && " + holding,
        "cat /tmp/hold.out"));
    ASSERT_EQ(held.status, 0) << held.out;
    auto start = std::chrono::steady_clock::now();
    TidewellTest::RunResult r = b.exec({kBootHold, "0"});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "mounted\n");
    EXPECT_LT(seconds, 30.0);  // a wait for a held lock would end refused
    EXPECT_EQ(a.sh(holding).status, 0) << "the first unit's holder let go meanwhile";
}

TEST(KestcoreDevicesInUnit, HardwareAccess) {
    TidewellTest::Unit unit("kc-hw", {"256M"});
    ASSERT_TRUE(unit.ok());
    expectRan(unit.exec({kStaticTest, "--gtest_filter=Board.*:HwVersion.*"}));
    // The process keeps its first answer on the serial line: a process of its own.
    expectRan(unit.exec({kStaticTest, "--gtest_filter=SerialLine.*"}));
}
