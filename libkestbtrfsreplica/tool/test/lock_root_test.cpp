// The engine's lock directory lies in /run/lock, which every user may
// write, and /run is empty after a boot: a user may make the directory
// before root's tools first do. nobody makes it its own, with its own
// directories where root keeps files named after tokens and links at the
// names of root's lock files. Root's receive and send still work, take none
// of it, and nothing is made through nobody's links.
#include <gtest/gtest.h>

#include <string>

#include "raw_transfer.h"
#include "support/test_unit.h"

namespace {

using TidewellTest::asNobody;
using TidewellTest::lastLineOf;
using TidewellTest::rawReceiveToken;
using TidewellTest::rawTool;
using TidewellTest::RunResult;
using TidewellTest::Unit;

const char kLockRoot[] = "/run/lock/kestbtrfsreplica";

TEST(LockRoot, AnotherUsersLockDirectoryIsNeverUsed) {
    Unit u{"lock-root"};
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(TidewellTest::smallSnapshots()).status, 0);
    // As on a system: every user writes /run/lock; and as after a boot,
    // the engine's directory is not there yet.
    ASSERT_EQ(u.sh(std::string("chmod 1777 /run/lock && rm -rf ") + kLockRoot).status, 0);
    const std::string l = kLockRoot;
    asNobody(u, "umask 0\nmkdir " + l + " " + l + "/recv_session " + l + "/sync_status\n" +
                    "ln -s /root/made-by-claim " + l + "/recv_token_claim.lock\n" +
                    "ln -s /root/made-by-map " + l + "/btrfs_snap_replica_recv_token.lock");

    const std::string token = rawReceiveToken(u, "/volume1/t");
    ASSERT_FALSE(token.empty());
    const RunResult r = rawTool(u, "--snap_send 127.0.0.1 5566 " + token + " /volume1/snaps/s1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(lastLineOf(r.out), "send done") << r.out;
    EXPECT_EQ(u.sh("ls -A /volume1/t").out, "s1\n");

    EXPECT_EQ(u.sh("ls -d /root/made-by-claim /root/made-by-map 2>&1").out,
              "ls: cannot access '/root/made-by-claim': No such file or directory\n"
              "ls: cannot access '/root/made-by-map': No such file or directory\n")
        << "root made a file through nobody's link";
    // The directory and those below it where token names go are root's,
    // written by no one else: no other user lists a token there or puts a
    // name of its own there.
    EXPECT_EQ(u.sh("cd " + l + " && stat -c '%n %U %A' . recv_session sync_status").out,
              ". root drwxr-xr-x\nrecv_session root drwx------\nsync_status root drwx------\n");
}

}  // namespace
