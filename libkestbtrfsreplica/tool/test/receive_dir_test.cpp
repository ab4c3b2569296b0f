// Where root's raw receive and import place and look up snapshots: a
// receive directory (--snap_receive DIR) and an import's snapshot directory
// (--snap_import -s) are taken only when no user but root can change what
// their paths name, and a receive places only into the directory its token
// was issued for. nobody, who may write a folder of the unit, swaps a
// directory there for a link to T, a directory of root's that holds a
// snapshot received earlier: nothing lands in T, T's snapshot stays the
// one it was, and each refusal says why, on the command line and in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "raw_transfer.h"
#include "support/test_unit.h"
#include "support/text_lines.h"

namespace {

using TidewellTest::asNobody;
using TidewellTest::awaitLogged;
using TidewellTest::lastLineOf;
using TidewellTest::linesOf;
using TidewellTest::rawReceiveToken;
using TidewellTest::rawTool;
using TidewellTest::RunResult;
using TidewellTest::subvolumeId;
using TidewellTest::Unit;

const char kTokenMap[] = "/usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token";
const std::string kT = "/volume1/t";

std::string othersWrite(const std::string &dir) {
    return dir +
           " may be written by a user other than root: a destination is reached only through "
           "directories that only root may write";
}

// A unit with the snapshots, T holding s1 received by a plain receive (the
// control), and the subvolume id of that copy.
class ReceiveDirs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(u_.ok());
        ASSERT_EQ(u_.sh(TidewellTest::smallSnapshots()).status, 0);
        const std::string token = rawReceiveToken(u_, kT);
        ASSERT_FALSE(token.empty());
        const RunResult r = send(token, "s1");
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_EQ(lastLineOf(r.out), "send done");
        tId_ = subvolumeId(u_, kT + "/s1");
        ASSERT_FALSE(tId_.empty());
    }

    RunResult send(const std::string &token, const std::string &snapshot) const {
        return rawTool(u_, "--snap_send 127.0.0.1 5566 " + token + " /volume1/snaps/" + snapshot);
    }

    // T holds only the s1 it received first.
    void expectTUntouched() const {
        EXPECT_EQ(u_.sh("ls -A " + kT).out, "s1\n");
        EXPECT_EQ(subvolumeId(u_, kT + "/s1"), tId_) << "T's snapshot was replaced";
    }

    // A send with token that the receiver refuses for its directory.
    void expectRefusedSend(const std::string &token, const std::string &snapshot,
                           const std::string &why) const {
        const RunResult r = send(token, snapshot);
        EXPECT_EQ(r.status, 20) << r.out;
        const std::vector<std::string> lines = linesOf(r.out);
        ASSERT_GE(lines.size(), 2u) << r.out;
        EXPECT_EQ(lines[lines.size() - 2], "send failed, receive directory refused");
        EXPECT_EQ(lines.back().rfind("cause: the receiver answered 20: ", 0), 0u) << r.out;
        awaitLogged(u_,
                    "Refused to receive with the token (" + token.substr(0, 8) + "...): " + why);
    }

    Unit u_{"recv-dir"};
    std::string tId_;
};

// The request itself: only a directory no other user can change the way to
// gets a token, named by the directory reached (an administrator's own link
// is followed); anything else is refused naming the directory and why.
TEST_F(ReceiveDirs, ATokenIsIssuedOnlyWhereNoOtherUserCanChangeTheWay) {
    ASSERT_EQ(u_.sh("set -e\nmkdir -m 0777 /volume1/users /volume1/open\n"
                    "mkdir -m 0700 /volume1/root-only /volume1/mine\nln -s " +
                    kT + " /volume1/root-only/t")
                  .status,
              0);
    asNobody(u_, "mkdir /volume1/users/dir && ln -s " + kT + " /volume1/users/link");
    const struct {
        const char *what;
        std::string dir;
        std::string refusal;  // "" when a token is issued
        std::string recvPath;
    } cases[] = {
        {"nobody's directory in a folder users write", "/volume1/users/dir",
         othersWrite("/volume1/users"), ""},
        {"nobody's link to T in a folder users write", "/volume1/users/link",
         othersWrite("/volume1/users"), ""},
        {"root's own directory that others may write", "/volume1/open",
         othersWrite("/volume1/open"), ""},
        {"root's own directory", "/volume1/mine", "", "/volume1/mine"},
        {"root's own link in a directory only root writes", "/volume1/root-only/t", "", kT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = u_.sh(std::string("cat ") + kTokenMap).out;
        const RunResult r = rawTool(u_, "--snap_receive " + c.dir);
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.status, 255) << r.out;
            EXPECT_EQ(r.out, "Failed to get token\n" + c.refusal + "\n");
            EXPECT_EQ(u_.sh(std::string("cat ") + kTokenMap).out, before) << "a token was issued";
            awaitLogged(u_, "Refused the receive directory: " + c.refusal);
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out;
        const std::string token = linesOf(r.out).at(0).substr(8);
        EXPECT_EQ(
            u_.sh("python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]]"
                  "[\"recv_path\"])' " +
                  std::string(kTokenMap) + " " + token)
                .out,
            c.recvPath + "\n");
    }
    expectTUntouched();
}

// The token was issued while the way was root's; then the folder is opened
// to its users, and nobody, whose directory the receive directory now is,
// swaps it for a link to T before the send starts (the test takes both
// steps in turn). The send is refused at the token, naming why in the
// receiver's log; T keeps its snapshot and gets nothing new.
TEST_F(ReceiveDirs, ADirectorySwappedForALinkAfterItsTokenTakesNothing) {
    const std::string open = "/volume1/open", dir = open + "/dir";
    ASSERT_EQ(u_.sh("mkdir -m 0755 " + open).status, 0);
    const std::string token = rawReceiveToken(u_, dir);
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(u_.sh("chmod 0777 " + open + " && chown nobody " + dir).status, 0);
    asNobody(u_, "mv " + dir + " " + dir + ".real && ln -s " + kT + " " + dir);

    // The name of T's snapshot, which the send would have replaced.
    expectRefusedSend(token, "s1", othersWrite(open));
    expectTUntouched();
    EXPECT_EQ(u_.sh("ls -A " + dir + ".real").out, "");
    // A refused token is spent: sent again, it places nothing either.
    RunResult r = send(token, "s2");
    EXPECT_EQ(r.status, 32) << r.out;
    expectTUntouched();

    // Put back as it was, the directory gets a token and takes a send again.
    asNobody(u_, "rm " + dir + " && mv " + dir + ".real " + dir);
    ASSERT_EQ(u_.sh("chown root " + dir + " && chmod 0755 " + open).status, 0);
    r = send(rawReceiveToken(u_, dir), "s2");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(u_.sh("ls -A " + dir).out, "s2\n");
    expectTUntouched();
}

// Root removes the receive directory after its token and makes another at
// its name: the receive refuses it, as it is not the directory the token
// was issued for.
TEST_F(ReceiveDirs, AnotherDirectoryAtTheNameTakesNothing) {
    const std::string dir = "/volume1/again";
    const std::string token = rawReceiveToken(u_, dir);
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(u_.sh("rmdir " + dir + " && mkdir " + dir).status, 0);
    expectRefusedSend(token, "s2", dir + " is not the directory the token was issued for");
    EXPECT_EQ(u_.sh("ls -A " + dir).out, "");
}

// "btrfs receive -v -e DIR" takes the whole stream in, says so
// (/tmp/receiving), and waits for the gate (/tmp/go) before it receives.
const char kGatedReceive[] = R"SH(set -e
cp "$(readlink -f /sbin/btrfs)" /sbin/btrfs.real
cat > /sbin/btrfs <<'EOS'
#!/bin/bash
if [ "$1" = receive ] && [ "$3" = -e ]; then
    cat > /tmp/held-stream
    touch /tmp/receiving
    until [ -e /tmp/go ]; do sleep 0.05; done
    exec /sbin/btrfs.real "$@" < /tmp/held-stream
fi
exec /sbin/btrfs.real "$@"
EOS
chmod 755 /sbin/btrfs)SH";

// A receive that runs while nobody swaps its directory: the stream is taken
// in, and "btrfs receive" is held (a gate file the test controls) until
// the folder has been opened and the directory swapped for a link to T.
// The snapshot is refused at its placement and nothing lands in T.
TEST_F(ReceiveDirs, ADirectorySwappedWhileTheSnapshotArrivesTakesNothing) {
    const std::string open = "/volume1/open", dir = open + "/dir";
    ASSERT_EQ(u_.sh("mkdir -m 0755 " + open).status, 0);
    const std::string token = rawReceiveToken(u_, dir);
    ASSERT_FALSE(token.empty());
    ASSERT_EQ(u_.sh(kGatedReceive).status, 0);
    ASSERT_EQ(u_.sh("rm -f /tmp/go /tmp/receiving\n{ " + std::string(TidewellTest::kRawTool) +
                    " --snap_send 127.0.0.1 5566 " + token +
                    " /volume1/snaps/s1 > /tmp/send.out 2>&1; echo $? > /tmp/send.status; } "
                    "< /dev/null > /dev/null 2>&1 &")
                  .status,
              0);
    const RunResult held = u_.sh(
        "for i in $(seq 1 600); do [ -e /tmp/receiving ] && exit 0; sleep 0.05; done; exit 1");
    ASSERT_EQ(held.status, 0) << "the receive never took the stream in within 30 s: "
                              << u_.sh("cat /tmp/send.out").out;

    ASSERT_EQ(u_.sh("chmod 0777 " + open + " && chown nobody " + dir).status, 0);
    asNobody(u_, "mv " + dir + " " + dir + ".real && ln -s " + kT + " " + dir);
    ASSERT_EQ(u_.sh("touch /tmp/go").status, 0);
    const RunResult ended = u_.sh(
        "for i in $(seq 1 600); do [ -s /tmp/send.status ] && exit 0; sleep 0.05; done; exit 1");
    ASSERT_EQ(ended.status, 0) << "the send did not end within 30 s of the gate: "
                               << u_.sh("cat /tmp/send.out").out;
    const std::string out = u_.sh("cat /tmp/send.out").out;
    EXPECT_EQ(u_.sh("cat /tmp/send.status").out, "20\n") << out;
    EXPECT_EQ(linesOf(out).at(linesOf(out).size() - 2), "send failed, receive directory refused");
    awaitLogged(u_, "Refused to receive with the token (" + token.substr(0, 8) +
                        "...): " + othersWrite(open));
    expectTUntouched();
    EXPECT_EQ(u_.sh("ls -A " + dir + ".real").out, "");
}

// An import skips the snapshots its -s directory holds already: a
// directory another user may change the way to would make root's import
// skip snapshots it does not hold, and is refused before anything starts.
TEST(ImportSnapshotDir, TakenOnlyWhereNoOtherUserCanChangeTheWay) {
    Unit u("import-snapdir");
    ASSERT_TRUE(u.ok());
    ASSERT_EQ(u.sh(TidewellTest::smallSnapshots()).status, 0);
    RunResult r = rawTool(u, "--snap_export /root/two.exp /volume1/snaps/s1 /volume1/snaps/s2");
    ASSERT_EQ(lastLineOf(r.out), "done") << r.out;
    const std::string kept = "/volume1/kept";
    ASSERT_EQ(
        u.sh("mkdir -m 0700 " + kept + " /volume1/empty && mkdir -m 0777 /volume1/users").status,
        0);
    r = rawTool(u, "--snap_import -t " + rawReceiveToken(u, kept) + " -i /root/two.exp -d " + kept);
    ASSERT_EQ(lastLineOf(r.out), "done") << r.out;
    asNobody(u, "mkdir /volume1/users/dir && ln -s " + kept + " /volume1/users/link");

    const struct {
        const char *what;
        std::string snapshotDir;
        std::string refusal;  // "" when the import runs
        std::string imported;
    } cases[] = {
        {"nobody's link to root's directory in a folder users write", "/volume1/users/link",
         othersWrite("/volume1/users"), ""},
        {"nobody's directory in a folder users write", "/volume1/users/dir",
         othersWrite("/volume1/users"), ""},
        {"root's directory holding both", kept, "", ""},
        {"root's empty directory", "/volume1/empty", "", "s1\ns2\n"},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dest = "/volume1/dest" + std::to_string(++round);
        const std::string token = rawReceiveToken(u, dest);
        r = rawTool(u, "--snap_import -t " + token + " -i /root/two.exp -d " + dest + " -s " +
                           c.snapshotDir);
        if (!c.refusal.empty()) {
            EXPECT_EQ(r.status, 255) << r.out;
            EXPECT_EQ(r.out, c.refusal + "\n");
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(lastLineOf(r.out), "done");
        }
        EXPECT_EQ(u.sh("ls -A " + dest).out, c.imported);
    }
}

}  // namespace
