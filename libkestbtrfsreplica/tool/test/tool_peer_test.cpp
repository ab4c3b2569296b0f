// kestbtrfsreplica on replicas between two units joined by veth, each
// serving its web API host with the replica plug-in, as an administrator
// uses it: create, list, send with progress, stop, pause and resume, export
// and import, the connection test, and a local replica.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_units.h"
#include "support/wait_for.h"

namespace {

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::shellWaitFor;
using TidewellTest::Unit;

const std::string kTool = "/var/packages/Tidewell/target/bin/kestbtrfsreplica";
const char kSrc[] = "/volume1/snaps";            // A's snapshots
const char kDst[] = "/volume1/@sharesnap/recv";  // B's copies: a share's snapshots

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

RunResult tool(const Unit &unit, const std::string &args) {
    return unit.sh(kTool + " " + args + " 2>&1");
}

std::string sums(const Unit &unit, const std::string &path) {
    return on(unit, "cd " + path + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum");
}

void expectCopy(const Unit &a, const std::string &srcPath, const Unit &b,
                const std::string &dstPath) {
    SCOPED_TRACE(dstPath);
    const std::string want = sums(a, srcPath);
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(want, sums(b, dstPath));
}

// Polls -p until the transfer state is final (or paused); the last
// progress line and the exit status, which is the state (1, with what was
// seen, after five minutes).
RunResult awaitProgress(const Unit &unit, const std::string &id) {
    const std::string progress = kTool + " -p " + id;
    return unit.sh(shellWaitFor("the transfer's end", 300,
                                "out=$(" + progress +
                                    "); rc=$?; case $rc in 2|3|4|5) true;; "
                                    "*) false;; esac",
                                progress) +
                   "echo \"$out\"; exit $rc");
}

// Holds A's send stream, once it has handed out the number of bytes in
// /tmp/send-gate, until that file is gone (ten minutes at most): a pause
// or a stop lands while the send runs, however fast or slow the machine.
const std::string kSendGate =
    "set -e\n"
    "[ -e /sbin/btrfs.real ] || cp \"$(readlink -f /sbin/btrfs)\" /sbin/btrfs.real\n"
    "cat > /sbin/btrfs <<'EOS'\n"
    "#!/bin/bash\n"
    "if [ \"$1\" = send ] && [ -e /tmp/send-gate ]; then\n"
    "    set -o pipefail\n"
    "    /sbin/btrfs.real \"$@\" | { head -c \"$(cat /tmp/send-gate)\" && { " +
    shellWaitFor("the gate to open", 600, "[ ! -e /tmp/send-gate ]") +
    "} >&2 && cat; }\n"
    "    exit $?\n"
    "fi\n"
    "exec /sbin/btrfs.real \"$@\"\n"
    "EOS\n"
    "chmod 755 /sbin/btrfs\n";

// Bytes the unit put on its link so far.
long long sentBytes(const Unit &unit) {
    return std::stoll(
        trimmed(on(unit, "awk '/tw[0-9]*:/ {sub(/.*:/, \"\"); print $9}' /proc/net/dev")));
}

// Snapshots S0..S2 of a share on A (S0 with bigMiB of data); S3 adds
// another bigMiB.
void makeSnapshots(const Unit &a, int bigMiB) {
    const std::string big = std::to_string(bigMiB);
    on(a, "b=/usr/bin/btrfs; d=" + std::string(kSrc) + R"(
        $b -q subvolume create /volume1/share; mkdir -p $d
        head -c )" +
              big + R"(M /dev/urandom > /volume1/share/big
        for i in $(seq 1 50); do seq $i 3 9000 > /volume1/share/n$i; done
        $b -q subvolume snapshot -r /volume1/share $d/S0
        head -c 3M /dev/urandom > /volume1/share/more; rm /volume1/share/n7
        $b -q subvolume snapshot -r /volume1/share $d/S1
        cp --reflink=always /volume1/share/big /volume1/share/big2; echo x >> /volume1/share/big2
        $b -q subvolume snapshot -r /volume1/share $d/S2
        head -c )" +
              big + R"(M /dev/urandom > /volume1/share/big3
        $b -q subvolume snapshot -r /volume1/share $d/S3)");
}

class ToolPeers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUp(why)) << why;
        on(b(), std::string("kest-storage share-create recv volume1 && mkdir -p ") + kDst);
    }
    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    // A replica from A's snapshots to B's directory, made with the tool.
    std::string createReplica() {
        const RunResult r =
            tool(a(), std::string("-c -s ") + kSrc + " -d " + kDst + " -i " + units_.nodeB());
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string prefix = "replication ID = ";
        EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
        return r.out.size() > prefix.size() ? trimmed(r.out.substr(prefix.size())) : "";
    }

    // Starts the send of a snapshot of the replica; the tool returns at once.
    void startSend(const std::string &id, const std::string &snapshot) {
        const RunResult r = tool(a(), "-S " + id + " -s " + snapshot + " -i " + PeerUnits::kAddrB);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(lastLineOf(r.out), "start to send snap : " + snapshot) << r.out;
    }

    static std::string lastLineOf(const std::string &text) {
        std::string t = trimmed(text);
        const size_t n = t.rfind('\n');
        return n == std::string::npos ? t : t.substr(n + 1);
    }

    PeerUnits units_{"tool", {"2G"}, {"2G"}};
};

TEST_F(ToolPeers, CreateListSendWithProgressAndListTheCopies) {
    makeSnapshots(a(), 40);
    const std::string id = createReplica();
    ASSERT_EQ(id.size(), 36u);

    // The peer holds the mirrored record.
    RunResult r = tool(b(), "-l");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("There are 1 replication configure:\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"" + id + "\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("\"") + kDst + "\""), std::string::npos) << r.out;

    // Nothing sent yet: no token to read progress from (1025, seen as 1).
    r = tool(a(), "-p " + id);
    EXPECT_EQ(r.out, "Failed to get progress, errno = 1025\n");
    EXPECT_EQ(r.status, 1025 & 0xff);

    startSend(id, "S0");
    r = awaitProgress(a(), id);
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_EQ(r.out.rfind("Progress: state: Finish, sync size: ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(", errcode: 0\n"), std::string::npos) << r.out;
    expectCopy(a(), std::string(kSrc) + "/S0", b(), std::string(kDst) + "/S0");

    // S1 on S0: every snapshot both sides hold joins the clone sources, the
    // parent among them.
    r = tool(a(), "-S " + id + " -s S1 -i " + PeerUnits::kAddrB);
    EXPECT_EQ(r.out, "parent : S0\nstart to send snap : S1\n");
    EXPECT_EQ(awaitProgress(a(), id).status, 5);
    expectCopy(a(), std::string(kSrc) + "/S1", b(), std::string(kDst) + "/S1");

    r = tool(a(), "-L " + id + " -d");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("List dest snaps at : ") + kDst + "\nsnapshot list:\nS0\nS1\n");
    r = tool(a(), "--list_snap=" + id);
    EXPECT_EQ(r.out,
              std::string("List local snaps at : ") + kSrc + "\nsnapshot list:\nS0\nS1\nS2\nS3\n");

    r = tool(a(), "-G " + id);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"plan_status\" : 1"), std::string::npos) << r.out;

    // Export S2 on S1 on A, import it into B's side of the replica.
    r = tool(a(), "-E " + id + " -s S2 -p S1 -o /volume1/s2.bin");
    EXPECT_EQ(r.out, "snap: S2, parent: S1, output: /volume1/s2.bin\nstart to export snap : S2\n");
    EXPECT_EQ(awaitProgress(a(), id).status, 5);
    const std::string carry =
        std::string(TIDEWELL_BUILD_DIR) + "/libkestbtrfsreplica/tool/carry-" + id;
    on(a(), "mkdir -p " + carry + " && cp /volume1/s2.bin " + carry + "/");
    on(b(), "cp " + carry + "/s2.bin /volume1/s2.bin && rm -r " + carry);
    r = tool(b(), "-I " + id + " -i /volume1/s2.bin");
    EXPECT_EQ(r.out, "start to import 1 snaps : \nS2\n");
    EXPECT_EQ(awaitProgress(b(), id).status, 5);
    expectCopy(a(), std::string(kSrc) + "/S2", b(), std::string(kDst) + "/S2");

    // Deleting the replica on A.
    r = tool(a(), "-d " + id);
    EXPECT_EQ(r.out, "success!\n");
    EXPECT_EQ(tool(a(), "-l").out, "There are 0 replication configure:\n");
}

TEST_F(ToolPeers, APausedSendResumesAndAStopLeavesStop) {
    makeSnapshots(a(), 300);
    on(b(),
       "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=16777216 > "
       "/usr/local/kestbtrfsreplica/snapreplica_server.config");
    // A's send is held at a gate the test opens.
    on(a(), kSendGate);
    const std::string id = createReplica();
    // Waits until the send moved at least bytes, then runs the tool with
    // action; opens the gate either way. The tool's output, or what the
    // wait saw. The sender counts its progress in steps of about 47 MiB.
    auto interrupt = [&](const std::string &action, const std::string &bytes) {
        const std::string progress = kTool + " -p " + id;
        return a().sh("(\n" +
                      shellWaitFor("the send to move " + bytes + " bytes", 240,
                                   "n=$(" + progress +
                                       " | sed -n 's/.*state: Process, sync size: "
                                       "\\([0-9]*\\),.*/\\1/p'); [ \"${n:-0}\" -ge " +
                                       bytes + " ]",
                                   progress) +
                      ") && " + kTool + " " + action + " " + id +
                      "; rc=$?; rm -f /tmp/send-gate; exit $rc");
    };

    // Paused past its second progress step, held in the gate at 112 MiB.
    const long long before = sentBytes(a());
    on(a(), "echo 117440512 > /tmp/send-gate");
    startSend(id, "S0");
    RunResult r = interrupt("-P", "98304000");
    EXPECT_EQ(r.out, "success!\n");
    r = awaitProgress(a(), id);
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_EQ(r.out.rfind("Progress: state: Pause, ", 0), 0u) << r.out;
    const long long firstRun = sentBytes(a()) - before;

    // The same snapshot again takes up the paused token.
    const long long resumeStart = sentBytes(a());
    startSend(id, "S0");
    r = awaitProgress(a(), id);
    EXPECT_EQ(r.status, 5) << r.out;
    const long long resumed = sentBytes(a()) - resumeStart;
    const size_t at = r.out.find("totalSize: ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const long long total = std::stoll(r.out.substr(at + 11));
    std::cout << "stream about " << total << " bytes; paused run sent " << firstRun
              << " bytes, resumed run sent " << resumed << " bytes\n";
    EXPECT_GT(total, 300LL << 20);
    EXPECT_LT(resumed, total * 8 / 10);
    expectCopy(a(), std::string(kSrc) + "/S0", b(), std::string(kDst) + "/S0");

    // S3 on S0 carries another 300 MiB: stopped on its way.
    on(a(), "echo 67108864 > /tmp/send-gate");
    startSend(id, "S3");
    r = interrupt("-s", "1");
    EXPECT_EQ(r.out, "success!\n");
    r = awaitProgress(a(), id);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.out.rfind("Progress: state: Stop, ", 0), 0u) << r.out;
    EXPECT_EQ(on(b(), std::string("ls ") + kDst), "S0\n");
}

TEST_F(ToolPeers, ConnectionTestAndALocalReplica) {
    RunResult r =
        tool(a(), "--test_connect -c " + units_.credB() + " -i " + PeerUnits::kAddrB + " -p 5566");
    EXPECT_EQ(r.out, "test connect success \n");
    EXPECT_EQ(r.status, 0);
    // A's own daemon answers with A's node id, not the credential's.
    on(a(), kTool + " --snap_receive /volume1 >/dev/null");
    r = tool(a(), "--test_connect -c " + units_.credB() + " -i " + PeerUnits::kAddrA + " -p 5566");
    EXPECT_EQ(r.out, "validate failed. err: 1052\n");
    EXPECT_EQ(r.status, 255);

    // A local replica sends through this unit's own daemon.
    makeSnapshots(a(), 8);
    on(a(), "mkdir -p /volume1/local");
    r = tool(a(), std::string("-c -l -s ") + kSrc + " -d /volume1/local -i " + units_.nodeA());
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string id = trimmed(r.out.substr(r.out.find(" = ") + 3));
    EXPECT_EQ(tool(b(), "-l").out, "There are 0 replication configure:\n");
    for (const char *name : {"S0", "S1"}) {
        r = tool(a(), "-S " + id + " -s " + name + " -i 127.0.0.1");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(awaitProgress(a(), id).status, 5);
        expectCopy(a(), std::string(kSrc) + "/" + name, a(), std::string("/volume1/local/") + name);
    }
}

}  // namespace
