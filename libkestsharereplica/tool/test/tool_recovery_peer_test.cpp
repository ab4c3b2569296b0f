// kestsharereplica between two units when a transfer goes wrong as on an
// administrator's first day: a send to a wrong port or address, and a send,
// an export and an import whose worker is killed with SIGKILL or cannot
// start at all (its fork or its start record fails). Each ends at
// once as a failure, leaves nothing busy, and the next transfer goes on
// without waiting or manual clean-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "share_tool_steps.h"
#include "support/held_btrfs.h"
#include "support/peer_units.h"
#include "support/wait_for.h"

namespace {

using ShareToolSteps::awaitProgress;
using ShareToolSteps::expectSameFiles;
using ShareToolSteps::kTool;
using ShareToolSteps::on;
using ShareToolSteps::tool;
using ShareToolSteps::trimmed;
using TidewellTest::HeldBtrfs;
using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;

const std::string kTasks = "/var/packages/Tidewell/target/bin/kestbtrfsreplica_tasks";
const char kTokenMap[] = "/usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token";
// The plan status of a record that no transfer holds.
const char kNormal[] = "1";
// An address of the link that no unit answers.
const char kNobody[] = "10.77.0.9";

void expectFinished(const Unit &unit, const std::string &id) {
    const RunResult r = awaitProgress(unit, id);
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_EQ(r.out.rfind("Progress: state: Finish, ", 0), 0u) << r.out;
}

// A worker gone without its last word reads as failed at once, and so
// stays.
void expectKilledWorkerFailed(const Unit &unit, const std::string &id) {
    for (int poll = 0; poll < 2; ++poll) {
        const RunResult r = tool(unit, "-p " + id);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(r.out.rfind("Progress: state: Fail, ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(", errcode: 1059\n"), std::string::npos) << r.out;
    }
}

// The plan status of the replica's record on a unit, as -l shows it.
std::string planStatus(const Unit &unit, const std::string &id) {
    const RunResult r = tool(unit, "-l");
    const size_t at = r.out.find("\"replica_id\" : \"" + id + "\"");
    const size_t begin = r.out.rfind("\n{", at);
    const size_t status = r.out.find("\"plan_status\" : ", begin);
    if (at == std::string::npos || status == std::string::npos) return "none";
    return r.out.substr(status + 16, r.out.find_first_of(",\n", status) - status - 16);
}

// The unit's receive tokens: "LOCK BACKUP PATH" per token, sorted.
std::string tokens(const Unit &unit) {
    return on(unit, std::string("python3 - ") + kTokenMap + R"( <<'EOS'
import json, os, sys
m = json.load(open(sys.argv[1])) if os.path.exists(sys.argv[1]) else {}
for e in sorted(m.values(), key=lambda e: e.get('recv_path', '')):
    print(e.get('lock'), bool(e.get('recv_backup_path')), e.get('recv_path'))
EOS)");
}

// With the transfer held, waits until -p shows it moving with at least bytes
// synced, kills the worker its status file names with SIGKILL (the one that
// started the held program), and lets the held program go on.
void killHeldWorker(const Unit &unit, const std::string &id, HeldBtrfs &held, long long bytes) {
    ASSERT_TRUE(held.awaitHeld());
    const std::string synced = "$(" + kTool + " -p " + id +
                               " | sed -n 's/.*state: Process, sync size: \\([0-9]*\\),.*/\\1/p')";
    // -p exits with the state: not a failure here.
    on(unit,
       TidewellTest::shellWaitFor(
           "the held transfer to show " + std::to_string(bytes) + " bytes synced", 120,
           "n=" + synced + "; [ \"${n:-0}\" -ge " + std::to_string(bytes) + " ]",
           kTool + " -p " + id) +
           R"(pid=$(python3 - <<'EOS'
import glob, json
for path in glob.glob('/usr/local/kestbtrfsreplica/*'):
    try:
        s = json.loads(open(path, 'rb').read().split(b'\0')[0])
    except (ValueError, OSError):
        continue
    if isinstance(s, dict) and s.get('state') == 1 and s.get('pid', -1) > 1:
        print(s['pid'])
EOS
)
[ "$pid" = )" +
           held.worker() + R"( ] || { echo "the status names worker '$pid', the held send's is )" +
           held.worker() + R"("; exit 1; }
kill -KILL $pid
)" +
           TidewellTest::shellWaitFor("the killed worker to be gone", 60,
                                      "! kill -0 $pid 2>/dev/null", "ps -o pid,stat,args -p $pid"));
    held.release();
}

// Bytes the unit put on its link so far.
long long sentBytes(const Unit &unit) {
    return std::stoll(
        trimmed(on(unit, "awk '/tw[0-9]*:/ {sub(/.*:/, \"\"); print $9}' /proc/net/dev")));
}

class ShareRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUp(why)) << why;
        on(a(),
           "kest-storage share-create src volume1\n"
           "seq 1 5000 > /volume1/src/f1\nhead -c 4M /dev/urandom > /volume1/src/big\n"
           "kest-storage snap-take share src S1");
        const RunResult r = tool(a(), "-c -s src -d dst -v /volume1 -i " + units_.nodeB());
        const std::string prefix = "replication ID = ";
        ASSERT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
        id_ = trimmed(r.out.substr(prefix.size()));
        ASSERT_EQ(id_.size(), 36u);
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    void expectSent(const std::string &snapshot) {
        expectFinished(a(), id_);
        expectSameFiles(a(), "/volume1/@sharesnap/src/" + snapshot, b(),
                        "/volume1/@sharesnap/dst/" + snapshot);
    }

    PeerUnits units_{"share-recovery", {"1G"}, {"1G"}};
    std::string id_;
};

// A send that never reached the receiver: the right one right after it goes
// through, and the maintenance tool's clean-up takes the unused token away.
TEST_F(ShareRecovery, ASendThatNeverReachedTheReceiverLeavesNothingBusy) {
    RunResult r = tool(a(), "-S " + id_ + " -s S1 -i " + PeerUnits::kAddrB + " -p 5567");
    EXPECT_EQ(r.out, "Failed to send snap S1, errno = 2028\n");
    EXPECT_EQ(r.status, 2028 % 256);
    r = tool(a(), "-S " + id_ + " -s S1 -i " + PeerUnits::kAddrB);
    EXPECT_EQ(r.out, "Start to send snap: S1\n");
    EXPECT_EQ(r.status, 0);
    expectSent("S1");
    EXPECT_EQ(tokens(b()), "");

    on(a(), "echo more >> /volume1/src/f1\nkest-storage snap-take share src S2");
    r = tool(a(), "-S " + id_ + " -s S2 -i " + kNobody);
    EXPECT_EQ(r.out, "Failed to send snap S2, errno = 2028\n");
    EXPECT_EQ(tokens(b()), "no False /volume1/@sharesnap/dst\n");
    r = b().sh(kTasks + " --clean_recv_token_lock");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(tokens(b()), "");
    r = tool(a(), "-S " + id_ + " -s S2 -i " + PeerUnits::kAddrB);
    EXPECT_EQ(r.status, 0) << r.out;
    expectSent("S2");
}

// Each worker killed mid-way: its transfer reads as failed at once, the
// replica is free, and the next transfer goes on; a send resumes from the
// receiver's last checkpoint.
TEST_F(ShareRecovery, AKilledWorkerEndsItsTransferAsFailedAndTheNextOneGoesOn) {
    ASSERT_EQ(tool(a(), "-S " + id_ + " -s S1 -i " + PeerUnits::kAddrB).status, 0);
    expectSent("S1");
    on(b(),
       "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=16777216 > "
       "/usr/local/kestbtrfsreplica/snapreplica_server.config");

    // A send of 160 MiB, held after 100 MiB: killed after two progress steps.
    on(a(), "head -c 160M /dev/urandom > /volume1/src/big2\nkest-storage snap-take share src S2");
    const std::string sendS2 = "-S " + id_ + " -s S2 -i " + PeerUnits::kAddrB;
    {
        HeldBtrfs held(a(), "send", 100);
        ASSERT_EQ(tool(a(), sendS2).status, 0);
        ASSERT_NO_FATAL_FAILURE(killHeldWorker(a(), id_, held, 98304000));
    }
    expectKilledWorkerFailed(a(), id_);
    EXPECT_EQ(planStatus(a(), id_), kNormal);
    const long long before = sentBytes(a());
    RunResult r = tool(a(), sendS2);
    EXPECT_EQ(r.out, "Start to send snap: S2\n");
    EXPECT_EQ(r.status, 0);
    r = awaitProgress(a(), id_);
    EXPECT_EQ(r.status, 5) << r.out;
    const long long resent = sentBytes(a()) - before;
    EXPECT_LT(resent, 110LL << 20) << "the resent send did not resume: " << r.out;
    expectSameFiles(a(), "/volume1/@sharesnap/src/S2", b(), "/volume1/@sharesnap/dst/S2");

    // An export: its partial file (a part file beside its name until it is
    // whole) goes with its worker.
    on(a(), "head -c 100M /dev/urandom > /volume1/src/big3\nkest-storage snap-take share src S3");
    const std::string dir = std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/tool";
    const std::string file = dir + "/recovery." + std::to_string(getpid()) + ".bin";
    const std::string exportS3 = "-E " + id_ + " -s S3 -o " + file;
    {
        // Held with 20 MiB of the stream in its part file.
        HeldBtrfs held(a(), "send", 20);
        ASSERT_EQ(tool(a(), exportS3).status, 0);
        ASSERT_NO_FATAL_FAILURE(killHeldWorker(a(), id_, held, 0));
    }
    expectKilledWorkerFailed(a(), id_);
    EXPECT_EQ(planStatus(a(), id_), kNormal);
    EXPECT_EQ(access(file.c_str(), F_OK), -1);
    EXPECT_EQ(on(a(), "ls -A " + dir + " | grep -c '^\\.export-' || true"), "0\n");
    // The file is the owner's alone, also where a readable one stood.
    on(a(), "touch " + file + " && chmod 0644 " + file);
    r = tool(a(), exportS3);
    EXPECT_EQ(r.status, 0) << r.out;
    expectFinished(a(), id_);
    EXPECT_EQ(on(a(), "stat -c %a " + file), "600\n");

    // An import on B, held once it took in 20 MiB of the stream: the killed
    // import gives its receive token up.
    const std::string importS3 = "-I " + id_ + " -i " + file;
    {
        HeldBtrfs held(b(), "receive", 20);
        ASSERT_EQ(tool(b(), importS3).status, 0);
        ASSERT_NO_FATAL_FAILURE(killHeldWorker(b(), id_, held, 20000000));
    }
    expectKilledWorkerFailed(b(), id_);
    EXPECT_EQ(planStatus(b(), id_), kNormal);
    EXPECT_EQ(tokens(b()), "");
    r = tool(b(), importS3);
    EXPECT_EQ(r.out, "imported 1 snaps : \nS3\n");
    expectFinished(b(), id_);
    unlink(file.c_str());
    expectSameFiles(a(), "/volume1/@sharesnap/src/S3", b(), "/volume1/@sharesnap/dst/S3");
}

// A run of the tool in which one step of a transfer's start fails (see
// start_fault.c).
RunResult toolWithFault(const Unit &unit, const std::string &fault, const std::string &args) {
    return unit.sh("TIDEWELL_START_FAULT=" + fault + " LD_PRELOAD=" + START_FAULT_LIBRARY + " " +
                   kTool + " " + args);
}

// A send, an export and an import whose worker cannot be forked (2001) or
// whose start record cannot be written (2099): the tool answers the failure
// at once, the transfer reads as failed, the record is back to normal with
// no receive token held, and the same transfer goes through right after.
TEST_F(ShareRecovery, ATransferThatCannotStartEndsAsFailedAndTheNextOneGoesOn) {
    struct Fault {
        const char *name;
        int code;
    };
    const Fault faults[] = {{"worker-fork", 2001}, {"start-record", 2099}};
    // The token a receiver gave for a send stays there unlocked, for the
    // receiver's own clean-up, as after a send that never reached it; an
    // import gives its own token back.
    auto expectNotStarted = [&](const Unit &unit, const RunResult &r, const std::string &out,
                                int code, const std::string &tokensOfB) {
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.status, code % 256);
        for (int poll = 0; poll < 2; ++poll) {
            const RunResult p = tool(unit, "-p " + id_);
            EXPECT_EQ(p.status, 2) << p.out;
            EXPECT_EQ(p.out.rfind("Progress: state: Fail, ", 0), 0u) << p.out;
        }
        EXPECT_EQ(planStatus(unit, id_), kNormal);
        EXPECT_EQ(tokens(a()), "");
        EXPECT_EQ(tokens(b()), tokensOfB);
    };

    const std::string sendS1 = "-S " + id_ + " -s S1 -i " + PeerUnits::kAddrB;
    for (const Fault &f : faults) {
        SCOPED_TRACE(std::string("send, ") + f.name);
        expectNotStarted(a(), toolWithFault(a(), f.name, sendS1),
                         "Failed to send snap S1, errno = " + std::to_string(f.code) + "\n", f.code,
                         "no False /volume1/@sharesnap/dst\n");
    }
    RunResult r = tool(a(), sendS1);
    EXPECT_EQ(r.out, "Start to send snap: S1\n");
    expectSent("S1");

    on(a(), "echo more >> /volume1/src/f1\nkest-storage snap-take share src S2");
    const std::string file = std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/tool/start." +
                             std::to_string(getpid()) + ".bin";
    const std::string exportS2 = "-E " + id_ + " -s S2 -o " + file;
    for (const Fault &f : faults) {
        SCOPED_TRACE(std::string("export, ") + f.name);
        expectNotStarted(a(), toolWithFault(a(), f.name, exportS2),
                         "snap: S2, output: " + file +
                             "\nFailed to export. ret = " + std::to_string(f.code) + "\n",
                         f.code, "");
        EXPECT_EQ(access(file.c_str(), F_OK), -1);
    }
    r = tool(a(), exportS2);
    EXPECT_EQ(r.status, 0) << r.out;
    expectFinished(a(), id_);

    const std::string importS2 = "-I " + id_ + " -i " + file;
    for (const Fault &f : faults) {
        SCOPED_TRACE(std::string("import, ") + f.name);
        expectNotStarted(b(), toolWithFault(b(), f.name, importS2),
                         "Failed to import. ret: " + std::to_string(f.code) + "\n", f.code, "");
        EXPECT_EQ(on(b(), "ls -A /volume1/@sharesnap/dst"), "S1\n");
    }
    r = tool(b(), importS2);
    EXPECT_EQ(r.out, "imported 1 snaps : \nS2\n");
    expectFinished(b(), id_);
    unlink(file.c_str());
    expectSameFiles(a(), "/volume1/@sharesnap/src/S2", b(), "/volume1/@sharesnap/dst/S2");
}

}  // namespace
