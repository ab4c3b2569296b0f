// kestsharereplica as an administrator runs it, on units joined by veth that
// serve their web API hosts and receive daemons, over real btrfs: a local
// replica on one unit, a replica between the two units, the migration of an
// old database and the hook after a renamed share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "share_tool_steps.h"
#include "support/held_btrfs.h"
#include "support/nobody_race.h"
#include "support/peer_units.h"
#include "support/wait_for.h"

namespace {

using TidewellTest::HeldBtrfs;
using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;
using namespace ShareToolSteps;

const std::string kSizeDriver =
    std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/share_size_driver";
const std::string kLegacyId = "5a1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::string lastLine(const std::string &text) {
    const std::vector<std::string> lines = linesOf(text);
    return lines.empty() ? "" : lines.back();
}

std::string readOnly(const Unit &unit, const std::string &path) {
    return trimmed(on(unit, "/usr/bin/btrfs property get -ts " + path + " ro"));
}

// The record of id as -l prints it (the styled JSON of that replica), or ""
// when -l does not list it.
std::string listed(const Unit &unit, const std::string &id) {
    const RunResult r = tool(unit, "-l");
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t at = r.out.find("\"replica_id\" : \"" + id + "\"");
    if (at == std::string::npos) return "";
    const size_t begin = r.out.rfind("\n{", at);
    const size_t end = r.out.find("\n}", at);
    return r.out.substr(begin + 1, end - begin + 2);
}

// A marker that a send carries in plain text unless it runs over TLS.
const char kMarker[] = "TIDEWELL-PLAIN-MARKER-7";

// Counts, until stopSniffing, the frames on the unit's link that carry the
// marker; the count goes to /run/sniff.count.
void startSniffing(const Unit &unit) {
    on(unit, R"(cat > /run/sniff.py <<'EOS'
import os, socket, sys
iface, marker = sys.argv[1], sys.argv[2].encode()
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.ntohs(3))
s.bind((iface, 0))
s.settimeout(0.2)
open('/run/sniff.ready', 'w').close()
n = 0
while not os.path.exists('/run/sniff.stop'):
    try:
        if marker in s.recv(65536):
            n += 1
    except socket.timeout:
        pass
open('/run/sniff.count', 'w').write(str(n))
EOS
rm -f /run/sniff.ready /run/sniff.stop /run/sniff.count
iface=$(awk -F: '/tw[0-9]*:/ {gsub(/ /, "", $1); print $1}' /proc/net/dev)
setsid python3 /run/sniff.py $iface )" +
                 std::string(kMarker) + " >/dev/null 2>&1 < /dev/null &\n" +
                 TidewellTest::shellWaitFor("the sniffer to start", 60, "[ -e /run/sniff.ready ]"));
}

int stopSniffing(const Unit &unit) {
    return std::stoi("0" + on(unit, "touch /run/sniff.stop\n" +
                                        TidewellTest::shellWaitFor("the sniffer's count", 60,
                                                                   "[ -e /run/sniff.count ]") +
                                        "cat /run/sniff.count"));
}

// A send held this far into its stream has written its progress (every
// 49 MB) and is still under way.
constexpr int kHeldMiB = 50;

// With the send held mid-stream, once its progress shows data moved: the
// tool run with action (a pause or a stop) on the replica; then the send is
// let go.
RunResult interruptHeld(const Unit &unit, const std::string &id, HeldBtrfs &held,
                        const std::string &action) {
    EXPECT_TRUE(held.awaitHeld());
    const RunResult r =
        unit.sh(TidewellTest::shellWaitFor(
                    "the held send to show 1000000 bytes synced", 120,
                    "n=$(" + kTool + " -p " + id +
                        " | sed -n 's/.*state: Process, sync size: \\([0-9]*\\),.*/\\1/p'); "
                        "[ \"${n:-0}\" -ge 1000000 ]",
                    kTool + " -p " + id) +
                kTool + " " + action + " " + id);
    held.release();
    return r;
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// "unsyned size = N" lines, the last one alone at the end; N of the last.
long long lastUnsyncedSize(const RunResult &r) {
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string last = lastLine(r.out);
    const std::string prefix = "unsyned size = ";
    EXPECT_EQ(last.rfind(prefix, 0), 0u) << r.out;
    for (const std::string &line : linesOf(r.out)) EXPECT_EQ(line.rfind(prefix, 0), 0u) << r.out;
    return last.rfind(prefix, 0) == 0 ? std::stoll(last.substr(prefix.size())) : -1;
}

class ShareTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUp(why)) << why;
        on(a(),
           "kest-storage share-create src volume1\n"
           "seq 1 5000 > /volume1/src/f1\nhead -c 4M /dev/urandom > /volume1/src/big\n"
           "yes " +
               std::string(kMarker) +
               " | head -c 1M > /volume1/src/marker\n"
               "kest-storage snap-take share src S1");
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    PeerUnits units_{"share-tool", {"1G"}, {"1G"}};
};

// Both shares on A: send through A's own daemon, what is left to send,
// switching the writable share, following renamed shares, deletion without
// data; then an old database migrated.
TEST_F(ShareTool, LocalReplica) {
    const std::string id = createdId(tool(a(), "-C -s src -d copy -v /volume1"));
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(readOnly(a(), "/volume1/copy"), "ro=true");
    EXPECT_EQ(lastUnsyncedSize(tool(a(), "-U " + id + " -s S1")) > 4000000, true);

    RunResult r = tool(a(), "-Z " + id + " -s S1");
    EXPECT_EQ(r.out, "Start to send snap: S1\n");
    EXPECT_EQ(r.status, 0);
    expectFinished(a(), id);
    expectSameFiles(a(), "/volume1/@sharesnap/src/S1", a(), "/volume1/copy");
    on(a(), "grep -rq 'replicaed snapshot' /var/lib/kestshare/copy");

    r = tool(a(), "-F " + id);
    EXPECT_EQ(r.out, "0 unsynced snaps:\n\nparent: S1\n\nclonesrc:\n") << r.out;
    EXPECT_EQ(r.status, 0);
    r = tool(a(), "-L " + id);
    EXPECT_EQ(r.out, "List local\nsnapshot list:\nS1\n");

    // New data: the share's own content and its next snapshot are unsynced.
    on(a(), "head -c 3M /dev/urandom > /volume1/src/more\nkest-storage snap-take share src S2");
    const long long shareSize = lastUnsyncedSize(tool(a(), "-u " + id));
    EXPECT_GT(shareSize, 3000000);
    EXPECT_LT(shareSize, 4000000);
    EXPECT_EQ(on(a(), "ls -A /volume1/@deleted_subvol"), "");
    const long long snapSize = lastUnsyncedSize(tool(a(), "-U " + id + " -s S2"));
    EXPECT_GT(snapSize, 3000000);
    EXPECT_LT(snapSize, 4000000);
    r = tool(a(), "-F " + id);
    EXPECT_EQ(r.out, "1 unsynced snaps:\nS2\n\nparent: S1\n\nclonesrc:\n") << r.out;
    ASSERT_EQ(tool(a(), "-Z " + id + " -s S2").status, 0);
    expectFinished(a(), id);
    EXPECT_EQ(lastLine(tool(a(), "-F " + id).out), "S1") << tool(a(), "-F " + id).out;
    EXPECT_EQ(tool(a(), "-F " + id).out.rfind("0 unsynced snaps:\n", 0), 0u);
    // The copy already holds S2: the estimate is refused.
    r = tool(a(), "-U " + id + " -s S2");
    EXPECT_EQ(r.out, "Failed to start calculate. err: 3026\n");
    EXPECT_EQ(r.status, 3026 % 256);

    // A share of neither side: 3328, which a shell must not see as 0.
    r = tool(a(), "-P " + id + " -s other");
    EXPECT_EQ(r.out, "Filed to promote, errno = 3328\n");
    EXPECT_EQ(r.status, 255);
    r = tool(a(), "-D " + id + " -s other");
    EXPECT_EQ(r.out, "Failed to demote share(other) msg=, errno = 3328\n");
    EXPECT_EQ(r.status, 255);
    // The copy made writable takes the source's role; demoting it hands the
    // role back.
    r = tool(a(), "-P " + id + " -s copy");
    EXPECT_EQ(r.out, "Promote successfully\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readOnly(a(), "/volume1/copy"), "ro=false");
    std::string record = listed(a(), id);
    EXPECT_TRUE(has(record, "\"srcshare\" : \"copy\"")) << record;
    EXPECT_TRUE(has(record, "\"share_status\" : \"promote\"")) << record;
    r = tool(a(), "-D " + id + " -s copy");
    EXPECT_EQ(r.out, "Demote successfully\n");
    EXPECT_EQ(readOnly(a(), "/volume1/copy"), "ro=true");
    EXPECT_EQ(readOnly(a(), "/volume1/src"), "ro=false");
    record = listed(a(), id);
    EXPECT_TRUE(has(record, "\"srcshare\" : \"src\"")) << record;

    // Renamed shares: the rename runs the hook, which makes the record follow
    // both sides; run again by hand it finds nothing left to follow.
    on(a(), "kest-storage share-rename src moved");
    on(a(), "kest-storage share-rename copy copy2");
    r = tool(a(), "--shareset_hook src moved /volume1/src /volume1/moved");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.status, 0);
    record = listed(a(), id);
    EXPECT_TRUE(has(record, "\"srcshare\" : \"moved\"")) << record;
    EXPECT_TRUE(has(record, "\"dstshare\" : \"copy2\"")) << record;
    EXPECT_TRUE(has(record, "\"src_path\" : \"/volume1/@sharesnap/moved\"")) << record;
    EXPECT_TRUE(has(record, "\"dst_path\" : \"/volume1/@sharesnap/copy2\"")) << record;
    on(a(), "echo again >> /volume1/moved/f1\nkest-storage snap-take share moved S3");
    ASSERT_EQ(tool(a(), "-Z " + id + " -s S3").status, 0);
    expectFinished(a(), id);
    expectSameFiles(a(), "/volume1/@sharesnap/moved/S3", a(), "/volume1/copy2");

    // An estimate whose process dies while its row still says processing
    // ends the poll with -1 instead of polling for ever.
    on(a(), R"(real=$(readlink -f /sbin/btrfs); cp "$real" /sbin/btrfs.real
cat > /sbin/btrfs <<'EOS'
#!/bin/bash
[ "$1" = send-size ] && echo $$ > /tmp/stuck.pid && exec sleep 120
exec /sbin/btrfs.real "$@"
EOS
chmod 755 /sbin/btrfs)");
    r = a().sh(kTool + " -u " + id + R"( > /tmp/estimate.out 2>&1 &
tool=$!
db=/var/packages/Tidewell/etc/snap_replica.db
)" +
               TidewellTest::shellWaitFor(
                   "the estimate's process in its row", 60,
                   "pid=$(sqlite3 $db \"select pid from size_calculate where is_process = "
                   "'true'\" | head -1); [ -n \"$pid\" ] && [ \"$pid\" -gt 1 ]",
                   "sqlite3 $db 'select * from size_calculate'") +
               R"(kill -9 $pid
end=$((SECONDS + 10))
while kill -0 $tool 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
if kill -0 $tool 2>/dev/null; then echo still running; kill $tool; fi
wait $tool; echo "exit $?"; cat /tmp/estimate.out
kill $(cat /tmp/stuck.pid))");
    EXPECT_EQ(r.out.find("still running"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("exit 255\nunsyned size = ", 0), 0u) << r.out;
    EXPECT_EQ(lastLine(r.out), "the transfer process ended without a final state") << r.out;
    // An estimate that fails ends the run with 0 all the same, after the
    // last size and the estimate's error.
    on(a(), R"(cat > /sbin/btrfs <<'EOS'
#!/bin/bash
[ "$1" = send-size ] && exit 3
exec /sbin/btrfs.real "$@"
EOS)");
    r = tool(a(), "-u " + id);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[lines.size() - 2].rfind("unsyned size = ", 0), 0u) << r.out;
    EXPECT_EQ(lines.back().rfind("calculatiion err: ", 0), 0u) << r.out;
    EXPECT_NE(lines.back(), "calculatiion err: 0") << r.out;
    on(a(), "mv /sbin/btrfs.real /sbin/btrfs");

    // Deleting with the word "true": a local replica keeps both shares.
    r = tool(a(), "-d " + id + " true");
    EXPECT_EQ(r.out,
              "enable share delete\nTO DEL local replica (w/o data deletion) ...\nSuccess!\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listed(a(), id), "");
    EXPECT_EQ(readOnly(a(), "/volume1/copy2"), "ro=false");
    on(a(), "test -f /volume1/moved/f1 && test -f /volume1/copy2/f1");

    // The old package's database: its replica becomes a record.
    on(a(), kSizeDriver + " legacy " + kLegacyId + ",2,moved,old," + units_.nodeB());
    r = tool(a(), "--replica_updater");
    EXPECT_EQ(r.status, 0) << r.out;
    record = listed(a(), kLegacyId);
    EXPECT_TRUE(has(record, "\"src_path\" : \"/volume1/@sharesnap/moved\"")) << record;
    EXPECT_TRUE(has(record, "\"dstshare\" : \"old\"")) << record;
    EXPECT_TRUE(has(record, "\"share_status\" : \"promote\"")) << record;
}

// A to B: creation, a send over TLS, B's record through -G, a send stopped
// and one paused, an export on A imported on B.
TEST_F(ShareTool, BetweenUnits) {
    const std::string id =
        createdId(tool(a(), "-c -s src -d dst -v /volume1 -i " + units_.nodeB()));
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(readOnly(b(), "/volume1/dst"), "ro=true");

    // Over TLS the marker file never shows on the wire.
    startSniffing(b());
    RunResult r = tool(a(), "-S " + id + " -s S1 -i " + PeerUnits::kAddrB + " -p 5566 -l");
    EXPECT_EQ(r.out, "Start to send snap: S1\n");
    EXPECT_EQ(r.status, 0);
    expectFinished(a(), id);
    EXPECT_EQ(stopSniffing(b()), 0);
    expectSameFiles(a(), "/volume1/@sharesnap/src/S1", b(), "/volume1/dst");
    on(b(), "grep -rq 'replicaed snapshot' /var/lib/kestshare/dst");

    // -G shows the peer's copy: B receives.
    r = tool(a(), "-G " + id);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("Replication info:{", 0), 0u) << r.out;
    EXPECT_TRUE(has(r.out, "\"direction\" : 1")) << r.out;
    EXPECT_TRUE(has(r.out, "\"src_path\" : \"/volume1/@sharesnap/dst\"")) << r.out;
    r = tool(a(), "-L " + id + " -d");
    EXPECT_EQ(r.out, "List dest\nsnapshot list:\nS1\n");
    std::string record = listed(a(), id);
    EXPECT_TRUE(has(record, "\"share_status\" : \"promote\"")) << record;
    record = listed(b(), id);
    EXPECT_TRUE(has(record, "\"share_status\" : \"demote\"")) << record;

    // 150 MiB more: each send is paused or stopped while it stands held
    // mid-stream.
    on(a(),
       "yes " + std::string(kMarker) +
           " | head -c 1M > /volume1/src/marker2\n"
           "head -c 150M /dev/urandom > /volume1/src/big2\nkest-storage snap-take share src S2");
    const std::string sendS2 = "-S " + id + " -s S2 -i " + PeerUnits::kAddrB;
    // Without -l the marker travels in plain text (the sniffer sees it).
    startSniffing(b());
    {
        HeldBtrfs held(a(), "send", kHeldMiB);
        ASSERT_EQ(tool(a(), sendS2).status, 0);
        r = interruptHeld(a(), id, held, "-x");
    }
    EXPECT_EQ(r.out, "Pause sync successfully\n");
    EXPECT_EQ(r.status, 0);
    r = awaitProgress(a(), id);
    EXPECT_EQ(r.status, 4) << r.out;
    EXPECT_EQ(r.out.rfind("Progress: state: Pause, ", 0), 0u) << r.out;
    EXPECT_GT(stopSniffing(b()), 0);
    {
        HeldBtrfs held(a(), "send", kHeldMiB);
        ASSERT_EQ(tool(a(), sendS2).status, 0);
        r = interruptHeld(a(), id, held, "-s");
    }
    EXPECT_EQ(r.out, "Stop sync successfully\n");
    EXPECT_EQ(r.status, 0);
    r = awaitProgress(a(), id);
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_EQ(r.out.rfind("Progress: state: Stop, ", 0), 0u) << r.out;
    r = tool(a(), "-s " + id);
    EXPECT_EQ(r.out, "Failed to stop sync, errno 3040\n");
    EXPECT_EQ(r.status, 3040 % 256);

    // S2 through a file: exported on A, imported into B's share with its
    // metadata.
    const std::string file = std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/tool/export." +
                             std::to_string(getpid()) + ".bin";
    r = tool(a(), "-E " + id + " -s S2 -o " + file);
    EXPECT_EQ(r.out, "snap: S2, output: " + file + "\nsuccess!\n");
    EXPECT_EQ(r.status, 0);
    expectFinished(a(), id);
    r = tool(b(), "-I " + id + " -i " + file);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "imported 1 snaps : \nS2\n");
    expectFinished(b(), id);
    unlink(file.c_str());
    expectSameFiles(a(), "/volume1/@sharesnap/src/S2", b(), "/volume1/@sharesnap/dst/S2");
    on(b(), "grep -rl 'replicaed snapshot' /var/lib/kestshare/dst | xargs grep -q S2");
    r = tool(a(), "-L " + id + " -d");
    EXPECT_EQ(r.out, "List dest\nsnapshot list:\nS1\nS2\n");
}

// A send paused mid-stream (held there, its progress shown) and sent again
// resumes from B's last checkpoint, moving only the rest; finished, it shows its whole total
// synced, the estimate it had from the start.
TEST_F(ShareTool, AResumedSendFinishesWithItsWholeTotalSynced) {
    const std::string id =
        createdId(tool(a(), "-c -s src -d dst -v /volume1 -i " + units_.nodeB()));
    ASSERT_EQ(id.size(), 36u);
    ASSERT_EQ(tool(a(), "-S " + id + " -s S1 -i " + PeerUnits::kAddrB).status, 0);
    expectFinished(a(), id);
    on(b(),
       "mkdir -p /usr/local/kestbtrfsreplica\n"
       "echo backup_snap_trigger_size=4194304 > "
       "/usr/local/kestbtrfsreplica/snapreplica_server.config");
    on(a(),
       "head -c 120M /dev/urandom > /volume1/src/big2\nrm /volume1/src/f1\n"
       "kest-storage snap-take share src S2");
    const std::string sendS2 = "-S " + id + " -s S2 -i " + PeerUnits::kAddrB;
    RunResult r;
    {
        HeldBtrfs held(a(), "send", kHeldMiB);
        ASSERT_EQ(tool(a(), sendS2).status, 0);
        r = interruptHeld(a(), id, held, "-x");
    }
    ASSERT_EQ(r.status, 0) << r.out;
    r = awaitProgress(a(), id);
    ASSERT_EQ(r.status, 4) << r.out;
    unsigned long long synced = 0, total = 0;
    ASSERT_EQ(sscanf(r.out.c_str(), "Progress: state: Pause, sync size: %llu, totalSize: %llu",
                     &synced, &total),
              2)
        << r.out;
    EXPECT_GT(total, 120ull << 20);
    EXPECT_LT(synced, total);
    ASSERT_EQ(tool(a(), sendS2).status, 0);
    EXPECT_EQ(expectFinished(a(), id), total);
    expectSameFiles(a(), "/volume1/@sharesnap/src/S2", b(), "/volume1/dst");
    // B took the stream up at a checkpoint: A's last send skipped commands.
    const std::string log = a().syslog();
    const std::string mark = "receives the cmd. count (";
    const size_t at = log.rfind(mark);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.compare(at + mark.size(), 2, "0)"), 0) << log.substr(at);
}

// "Parent UUID" of a subvolume as stock btrfs shows it: "-" for a subvolume
// received whole, the parent's UUID for one received as an incremental.
std::string parentUuidOf(const Unit &unit, const std::string &path) {
    return trimmed(on(unit, "/usr/bin/btrfs subvolume show " + path +
                                " | awk -F':[ \\t]*' '$1 ~ /^[ \\t]*Parent UUID$/ {print $2}'"));
}

// Two full round trips of switching the writable side and sending back, as
// an administrator runs them: every send finishes, goes as an incremental on
// the snapshot both sides share, and leaves the receiving share equal to the
// snapshot sent.
TEST_F(ShareTool, SwitchingSidesBackAndForthKeepsEverySendGoing) {
    std::string why;
    ASSERT_TRUE(units_.joinBack(why)) << why;
    const std::string id =
        createdId(tool(a(), "-c -s src -d dst -v /volume1 -i " + units_.nodeB()));
    ASSERT_EQ(id.size(), 36u);
    ASSERT_EQ(tool(a(), "-S " + id + " -s S1 -i " + PeerUnits::kAddrB).status, 0);
    expectFinished(a(), id);
    expectSameFiles(a(), "/volume1/@sharesnap/src/S1", b(), "/volume1/dst");

    struct Side {
        Unit &unit;
        std::string share, addr;
    };
    Side sideA{a(), "src", PeerUnits::kAddrA}, sideB{b(), "dst", PeerUnits::kAddrB};
    Side *from = &sideA, *to = &sideB;
    for (int step = 2; step <= 5; ++step) {
        const std::string snap = "S" + std::to_string(step);
        RunResult r = tool(from->unit, "-D " + id);
        ASSERT_EQ(r.status, 0) << r.out;
        r = tool(to->unit, "-P " + id);
        ASSERT_EQ(r.status, 0) << r.out;
        std::swap(from, to);
        SCOPED_TRACE(snap + " from " + from->unit.name());
        const std::string n = std::to_string(step);
        on(from->unit, "cd /volume1/" + from->share + "\necho " + snap + " >> f1\nrm -f big" +
                           std::to_string(step - 1) + "\nhead -c 1M /dev/urandom > big" + n +
                           "\nkest-storage snap-take share " + from->share + " " + snap);
        r = tool(from->unit, "-S " + id + " -s " + snap + " -i " + to->addr);
        ASSERT_EQ(r.status, 0) << r.out;
        expectFinished(from->unit, id);
        const std::string sent = "/volume1/@sharesnap/" + from->share + "/" + snap;
        expectSameFiles(from->unit, sent, to->unit, "/volume1/" + to->share);
        expectSameFiles(from->unit, sent, to->unit,
                        "/volume1/@sharesnap/" + to->share + "/" + snap);
        EXPECT_NE(parentUuidOf(to->unit, "/volume1/@sharesnap/" + to->share + "/" + snap), "-");
    }
}

// A refusal of a path whose directory dir nobody swaps back and forth: the
// line names dir as the link it is, or as missing (caught mid-swap).
bool refusedSwapped(const std::string &line, const std::string &dir) {
    return line.rfind(dir + " is a link", 0) == 0 || line.rfind(dir + " does not exist", 0) == 0;
}

// The replica's export and import while nobody, who may write the directory
// that holds the file's own, swaps that directory for a link to a place of
// root's: once the transfer runs, or back and forth all along. The file is
// written into and read from the directory resolved when the command was
// given, or the command refuses the link nobody made, naming it; nothing
// outside is written, and root's own export file is never imported. Without
// the race both end done.
TEST_F(ShareTool, ExportAndImportKeepToTheFilesTheyResolved) {
    const std::string id =
        createdId(tool(a(), "-c -s src -d dst -v /volume1 -i " + units_.nodeB()));
    ASSERT_EQ(id.size(), 36u);
    const std::string passed = std::string(TIDEWELL_BUILD_DIR) +
                               "/libkestsharereplica/tool/files." + std::to_string(getpid());
    on(a(), std::string(TidewellTest::victimSetup()) + "\nmkdir -p " + passed +
                "\nchmod o+x /volume1/src && mkdir -m 0777 /volume1/src/sub\n"
                "for s in S2 S3 S4; do kest-storage snap-take share src $s; done");
    const std::string victim = TidewellTest::victimState(a());
    enum class Race { None, Once, Throughout };
    struct Round {
        Race race;
        std::string snapshot;
    };
    const std::vector<Round> rounds = {
        {Race::None, "S1"}, {Race::Once, "S2"}, {Race::Throughout, "S3"}};

    const std::string outDir = "/volume1/src/sub/r2";
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.snapshot);
        const std::string output = outDir + "/" + round.snapshot + ".exp";
        on(a(), "rm -rf " + outDir + " " + outDir + ".real && mkdir " + outDir +
                    " && chown nobody " + outDir);
        std::unique_ptr<TidewellTest::NobodyRace> swaps;
        if (round.race == Race::Throughout)
            swaps = TidewellTest::swapDirForLink(a(), outDir, "/etc/victim", true);
        // Once: while the export is held with its part file written in part.
        std::unique_ptr<HeldBtrfs> held;
        if (round.race == Race::Once) held = std::make_unique<HeldBtrfs>(a(), "send", 1);
        RunResult r = tool(a(), "-E " + id + " -s " + round.snapshot + " -o " + output);
        if (held) {
            ASSERT_EQ(r.status, 0) << r.out;
            swaps = TidewellTest::swapDirForLinkWhileHeld(a(), *held, outDir, "/etc/victim");
        }
        if (r.status == 0) {
            EXPECT_EQ(lastLine(r.out), "success!") << r.out;
            expectFinished(a(), id);
            const int passes = swaps ? swaps->stop() : 0;
            if (round.race == Race::Once) {
                EXPECT_EQ(passes, 1) << "nobody's swap while the transfer was held";
            }
        } else {
            swaps.reset();
            EXPECT_EQ(round.race, Race::Throughout) << r.out;
            EXPECT_TRUE(refusedSwapped(linesOf(r.out).at(1), outDir)) << r.out;
            EXPECT_EQ(lastLine(r.out), "Failed to export. ret = 2000") << r.out;
            // Without the race it goes.
            ASSERT_EQ(tool(a(), "-E " + id + " -s " + round.snapshot + " -o " + output).status, 0);
            expectFinished(a(), id);
        }
        swaps.reset();
        EXPECT_EQ(on(a(), "stat -c '%U %a' " + output), "root 600\n");
        on(a(), "cp " + output + " " + passed + "/");
        EXPECT_EQ(TidewellTest::victimState(a()), victim);
    }
    // Root's own export file of S4 on B, which nobody wants imported.
    on(a(), "out=" + passed + "/S4.exp && " + kTool + " -E " + id + " -s S4 -o $out >/dev/null");
    expectFinished(a(), id);
    on(b(), "mkdir -m 0700 /root/imp && cp " + passed +
                "/S4.exp /root/imp/x.exp\n"
                "chmod 600 /root/imp/x.exp && mkdir -m 0777 /volume1/isub");

    const std::string inDir = "/volume1/isub/i1", input = inDir + "/x.exp";
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.snapshot);
        on(b(), "rm -rf " + inDir + " " + inDir + ".real && mkdir " + inDir + " && chown nobody " +
                    inDir + " && cp " + passed + "/" + round.snapshot + ".exp " + input);
        std::unique_ptr<TidewellTest::NobodyRace> swaps;
        if (round.race == Race::Throughout)
            swaps = TidewellTest::swapDirForLink(b(), inDir, "/root/imp", true);
        // Once: while the import is held with part of the file read.
        std::unique_ptr<HeldBtrfs> held;
        if (round.race == Race::Once) held = std::make_unique<HeldBtrfs>(b(), "receive", 1);
        const RunResult r = tool(b(), "-I " + id + " -i " + input);
        if (held) {
            ASSERT_EQ(r.status, 0) << r.out;
            swaps = TidewellTest::swapDirForLinkWhileHeld(b(), *held, inDir, "/root/imp");
        }
        if (r.status == 0) {
            EXPECT_EQ(r.out, "imported 1 snaps : \n" + round.snapshot + "\n");
            expectFinished(b(), id);
            const int passes = swaps ? swaps->stop() : 0;
            if (round.race == Race::Once) {
                EXPECT_EQ(passes, 1) << "nobody's swap while the transfer was held";
            }
            expectSameFiles(a(), "/volume1/@sharesnap/src/" + round.snapshot, b(),
                            "/volume1/@sharesnap/dst/" + round.snapshot);
        } else {
            EXPECT_EQ(round.race, Race::Throughout) << r.out;
            EXPECT_TRUE(refusedSwapped(r.out, inDir)) << r.out;
            EXPECT_EQ(lastLine(r.out), "Failed to import. ret: 2000") << r.out;
        }
        swaps.reset();
        EXPECT_FALSE(has(on(b(), "ls /volume1/@sharesnap/dst"), "S4"))
            << "the root-only file was imported";
    }
    on(a(), "rm -rf " + passed);
}

}  // namespace
