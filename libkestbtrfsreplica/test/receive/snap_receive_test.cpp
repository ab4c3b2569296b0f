// The receive daemon of port 5566 in units: real btrfs streams made by the
// platform's btrfs tool, sent by a client written from the protocol alone.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_unit.h"
#include "support/wait_for.h"

namespace {

using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::shellWaitFor;
using TidewellTest::Unit;
using TidewellTest::waitFor;
using TidewellTest::waitInUnit;

const std::string kClient = RECV_TEST_CLIENT;
const std::string kTool = RECV_TEST_UNIT_TOOL;
const std::string kDaemon = std::string(TIDEWELL_PACKAGE_TARGET) + "/bin/kestbtrfsreplicad";
const std::string kConfig = "/usr/local/kestbtrfsreplica/snapreplica_server.config";
const std::string kRecvAddr = "10.77.0.1";
const std::string kSendAddr = "10.77.0.2";

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::string lines(const std::vector<std::string> &all) {
    std::string out;
    for (const std::string &l : all) out += l + "\n";
    return out;
}

// A unit that receives: its daemon started through the package service, and
// the directory /volume1/recv that tokens are issued for.
struct Receiver {
    Unit unit;
    explicit Receiver(const std::string &tag, const std::vector<std::string> &volumes = {"1G"})
        : unit(tag + "-recv", volumes) {}
    ~Receiver() {
        if (testing::Test::HasFailure())
            std::cerr << "-- syslog of the receiver --\n" << unit.syslog();
    }

    bool start() {
        return unit.ok() && sh("mkdir -p /volume1/recv") == "" &&
               trim(sh(kTool + " start-service")) == "0";
    }
    std::string sh(const std::string &script) const { return unit.sh(script).out; }
    std::string token(const std::string &path = "/volume1/recv") const {
        return trim(sh(kTool + " gen-token " + shellQuote(path)));
    }
    std::string entry(const std::string &token) const {
        return trim(sh(kTool + " token-entry " + shellQuote(token)));
    }
    // Sets one key of the server's configuration file.
    void config(const std::string &key, const std::string &value) const {
        unit.sh("mkdir -p /usr/local/kestbtrfsreplica && touch " + kConfig + " && sed -i '/^" +
                key + "=/d' " + kConfig + " && echo " + shellQuote(key + "=" + value) + " >> " +
                kConfig);
    }
    std::string daemonPid() const { return trim(sh("cat /run/kestbtrfsreplicad.pid")); }
    std::string nodeId() const {
        return trim(sh("sed -n 's/^node_id=\"\\(.*\\)\"$/\\1/p' /usr/kest/etc/kestdr/node.info"));
    }
    std::string subvolumes() const {
        return sh("btrfs subvolume list /volume1 | awk '{print $NF}' | sort");
    }
};

// The protocol client's output for one session from a unit.
std::string session(const Unit &from, const std::string &host,
                    const std::vector<std::string> &steps) {
    std::vector<std::string> argv = {kClient, host, "5566"};
    argv.insert(argv.end(), steps.begin(), steps.end());
    RunResult r = from.exec(argv);
    return r.status == 0 ? r.out : r.out + "client exit " + std::to_string(r.status) + "\n";
}

// Starts the protocol client in the background inside the unit, its output
// going to a file.
void startSession(const Unit &unit, const std::string &out, const std::vector<std::string> &steps) {
    std::string command = kClient + " 127.0.0.1 5566";
    for (const std::string &step : steps) command += " " + shellQuote(step);
    unit.sh(command + " >" + out + " 2>&1 &");
}

// The client's output once it holds a line equal to text; a failure when
// it does not within a minute.
std::string outputUpTo(const Unit &unit, const std::string &out, const std::string &text) {
    const RunResult r =
        unit.sh(shellWaitFor("the line '" + text + "' from the client", 60,
                             "grep -qxF " + shellQuote(text) + " " + out, "cat " + out) +
                "cat " + out);
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

// The number of connections to the daemon's port, once there are at least n.
testing::AssertionResult established(const Unit &unit, int n) {
    const std::string count = "ss -Htn state established '( sport = :5566 )' | wc -l";
    return waitInUnit(unit, std::to_string(n) + " connections to port 5566", 30,
                      "[ $(" + count + ") -ge " + std::to_string(n) + " ]",
                      "ss -Htan '( sport = :5566 )'");
}

// A subvolume's tree as text: names, types, modes, sizes, link targets, file
// modification times and contents.
std::string treeOf(const Unit &unit, const std::string &dir) {
    return unit
        .sh("cd " + shellQuote(dir) +
            " && find . -mindepth 1 \\( -type d -printf '%P d %m\\n' \\) -o -printf '%P %y %m %s "
            "%l\\n'"
            " | sort"
            " && find . -type f -printf '%P %T@\\n' | sort"
            " && find . -type f -exec sha256sum {} + | sort -k 2")
        .out;
}

std::string showField(const Unit &unit, const std::string &path, const std::string &field) {
    return trim(unit.sh("btrfs subvolume show " + shellQuote(path) + " | sed -n 's/^[[:space:]]*" +
                        field + ":[[:space:]]*//p'")
                    .out);
}

// Whether a received snapshot equals the one sent: read-only, received from
// it, the same tree.
void expectSameSnapshot(const Unit &at, const std::string &got, const Unit &from,
                        const std::string &sent) {
    SCOPED_TRACE(got);
    EXPECT_EQ(trim(at.sh("btrfs property get -ts " + got + " ro").out), "ro=true");
    EXPECT_EQ(showField(at, got, "Received UUID"), showField(from, sent, "UUID"));
    EXPECT_EQ(treeOf(at, got), treeOf(from, sent));
}

// Shares and read-only snapshots of a sending unit; s2 follows s1, s3 follows
// s2 and holds a reflinked copy of a file of s1.
const char kMakeSnapshots[] = R"(
set -e
btrfs subvolume create /volume1/share >/dev/null
cd /volume1/share
mkdir -p dir/sub
head -c 6M /dev/urandom > big
printf hello > dir/small
ln -s ../big dir/link
ln big hard
mkfifo fifo
chmod 0750 dir
touch -d '2020-01-02 03:04:05' dir/small
mkdir -p /volume1/snaps
btrfs subvolume snapshot -r /volume1/share /volume1/snaps/s1 >/dev/null
head -c 3M /dev/urandom >> big
rm dir/small
mv dir/sub dir/moved
echo new > newfile
btrfs subvolume snapshot -r /volume1/share /volume1/snaps/s2 >/dev/null
cp --reflink=always /volume1/snaps/s1/big clone-of-s1
truncate -s 20M sparse
btrfs subvolume snapshot -r /volume1/share /volume1/snaps/s3 >/dev/null
/sbin/btrfs send -e /volume1/snaps/s1 > /tmp/s1.stream 2>/dev/null
/sbin/btrfs send -e -p /volume1/snaps/s1 /volume1/snaps/s2 > /tmp/s2.stream 2>/dev/null
/sbin/btrfs send -e -p /volume1/snaps/s2 -c /volume1/snaps/s1 /volume1/snaps/s3 > /tmp/s3.stream 2>/dev/null
)";

// Snapshots of the share "src" in the share snapshot directory, and streams
// of them; the shares "dst", which receives, and a snapshot directory
// "ghost" whose share does not exist.
const char kMakeShareSnapshots[] = R"(
set -e
for s in src dst; do btrfs subvolume create /volume1/$s >/dev/null; done
mkdir -p /volume1/@sharesnap/src /volume1/@sharesnap/dst /volume1/@sharesnap/ghost
cd /volume1/src
head -c 3M /dev/urandom > big
mkdir dir && printf hello > dir/small && ln -s ../big dir/link
btrfs subvolume snapshot -r /volume1/src /volume1/@sharesnap/src/s1 >/dev/null
head -c 1M /dev/urandom >> big && rm dir/small && echo new > newfile
btrfs subvolume snapshot -r /volume1/src /volume1/@sharesnap/src/s2 >/dev/null
/sbin/btrfs send -e /volume1/@sharesnap/src/s1 > /tmp/s1.stream 2>/dev/null
/sbin/btrfs send -e -p /volume1/@sharesnap/src/s1 /volume1/@sharesnap/src/s2 > /tmp/s2.stream 2>/dev/null
)";

// A receiver and a sender joined by veth.
struct Pair {
    Receiver receiver;
    Unit sender;
    explicit Pair(const std::string &tag, const std::vector<std::string> &recvVolumes = {"1G"},
                  const std::vector<std::string> &sendVolumes = {"1G"})
        : receiver(tag, recvVolumes), sender(tag + "-send", sendVolumes) {}
    bool up() {
        return receiver.start() && sender.ok() &&
               Unit::join(receiver.unit, sender, kRecvAddr, kSendAddr);
    }
    std::string send(const std::vector<std::string> &steps) const {
        return session(sender, kRecvAddr, steps);
    }
    void expectReceived(const std::string &name, const std::string &dir = "/volume1/recv") const {
        expectSameSnapshot(receiver.unit, dir + "/" + name, sender, "/volume1/snaps/" + name);
    }
};

// The token's entry once it holds text; a failure when it does not within
// half a minute.
std::string entryWith(const Receiver &receiver, const std::string &token, const std::string &text) {
    std::string entry;
    EXPECT_TRUE(waitFor("the token's entry to hold " + text, std::chrono::seconds(30),
                        [&](std::string &saw) {
                            entry = receiver.entry(token);
                            saw = entry;
                            return entry.find(text) != std::string::npos;
                        }));
    return entry;
}

// Each protocol version and TLS choice, into a directory of its own.
TEST(SnapReceiveTransfer, AFullSnapshotThenAChainWithParentAndCloneSourcesInEveryVersion) {
    Pair pair("xfer");
    ASSERT_TRUE(pair.up());
    ASSERT_EQ(pair.sender.sh(kMakeSnapshots).status, 0);
    struct Variant {
        int version;
        bool tls;
    };
    for (const Variant v : {Variant{65282, false}, Variant{65282, true}, Variant{65283, false},
                            Variant{65283, true}}) {
        const std::string version = std::to_string(v.version);
        const std::string dir = "/volume1/recv-" + version + (v.tls ? "-tls" : "-plain");
        SCOPED_TRACE(dir);
        ASSERT_EQ(pair.receiver.sh("mkdir " + dir), "");
        const bool resume = v.version >= 65283;

        // The opening of a session, and the commands of one snapshot in it.
        std::vector<std::string> steps, acks;
        auto opening = [&](const std::string &token) {
            steps = {"version=" + version, std::string("ssl=") + (v.tls ? "4352" : "4353"),
                     "token=" + token};
            acks = {"ack 8805 0 65283", "ack 8804 0 0"};
            if (v.tls) acks.push_back("tls");
            acks.push_back("ack 8806 0 0");
        };
        auto snapshot = [&](const std::string &name) {
            steps.push_back("name=" + name);
            acks.push_back("ack 8808 0 0");
            if (resume) {
                steps.push_back("count");
                acks.push_back("ack 8802 0 0");
            }
            steps.insert(steps.end(),
                         {"stream=/tmp/" + name + ".stream", "update=", "lock=" + name});
            acks.insert(acks.end(), {"ack 8810 0 0", "ack 8807 0 0"});
        };
        auto closing = [&]() {
            steps.push_back("end");
            acks.insert(acks.end(), {"ack 8811 0 0", "closed"});
        };

        const std::string first = pair.receiver.token(dir);
        ASSERT_FALSE(first.empty());
        opening(first);
        snapshot("s1");
        closing();
        EXPECT_EQ(pair.send(steps), lines(acks));
        pair.expectReceived("s1", dir);

        const std::string second = pair.receiver.token(dir);
        opening(second);
        steps.push_back("lock=s1");
        acks.push_back("ack 8807 0 0");
        snapshot("s2");
        snapshot("s3");
        closing();
        EXPECT_EQ(pair.send(steps), lines(acks));
        pair.expectReceived("s2", dir);
        pair.expectReceived("s3", dir);

        // Both tokens are gone, and so is the receive data.
        EXPECT_EQ(pair.receiver.entry(first), "null");
        EXPECT_EQ(pair.receiver.entry(second), "null");
        EXPECT_EQ(pair.receiver.sh("ls -A /volume1/@sharesnap_receiving"), "");
        // Tokens reach the log only as a short prefix.
        const std::string log = pair.receiver.unit.syslog();
        EXPECT_EQ(log.find(first), std::string::npos);
        EXPECT_EQ(log.find(second), std::string::npos);
        EXPECT_NE(log.find(first.substr(0, 8)), std::string::npos);
    }
}

TEST(SnapReceiveResume, ADroppedStreamResumesFromTheReceiversCount) {
    Pair pair("resume");
    ASSERT_TRUE(pair.up());
    pair.receiver.config("backup_snap_trigger_size", "1048576");
    ASSERT_EQ(pair.sender
                  .sh(R"(
set -e
btrfs subvolume create /volume1/share >/dev/null
for i in $(seq 12); do head -c 2M /dev/urandom > /volume1/share/f$i; done
mkdir -p /volume1/snaps
btrfs subvolume snapshot -r /volume1/share /volume1/snaps/s1 >/dev/null
/sbin/btrfs send -e /volume1/snaps/s1 > /tmp/s1.stream 2>/dev/null
)")
                  .status,
              0);
    const std::string token = pair.receiver.token();
    std::string out = pair.send({"version=65283", "ssl=4353", "token=" + token, "name=s1", "count",
                                 "stream-cut=/tmp/s1.stream:14000000"});
    EXPECT_EQ(out, lines({"ack 8805 0 65283", "ack 8804 0 0", "ack 8806 0 0", "ack 8808 0 0",
                          "ack 8802 0 0", "cut 14000000"}));

    // The session ends on its own: the token stays, unlocked, with its backup.
    const std::string entry = entryWith(pair.receiver, token, "\"lock\":\"no\"");
    const std::string backup = "/volume1/@sharesnap_receiving/" + token + "/backup_snap/s1";
    EXPECT_NE(entry.find("\"lock\":\"no\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"recv_backup_path\":\"" + backup + "\""), std::string::npos) << entry;
    EXPECT_EQ(pair.receiver.unit.sh("btrfs subvolume show " + backup + " >/dev/null").status, 0);
    EXPECT_EQ(pair.receiver.unit.sh("test -e /volume1/recv/s1").status, 1);

    out = pair.send({"version=65283", "ssl=4353", "token=" + token, "name=s1", "count",
                     "stream-resume=/volume1/snaps/s1", "update=", "end"});
    std::istringstream answers(out);
    std::string line;
    unsigned long count = 0;
    while (std::getline(answers, line))
        if (line.rfind("ack 8802 ", 0) == 0) count = std::stoul(line.substr(9));
    EXPECT_GT(count, 0u) << out;
    EXPECT_EQ(out, lines({"ack 8805 0 65283", "ack 8804 0 0", "ack 8806 0 0", "ack 8808 0 0",
                          "ack 8802 " + std::to_string(count) + " 0", "ack 8810 0 0",
                          "ack 8811 0 0", "closed"}));
    pair.expectReceived("s1");
    EXPECT_EQ(pair.receiver.entry(token), "null");
}

// The pid of the session whose "btrfs receive" child runs, once it runs.
std::string sessionPid(const Receiver &receiver) {
    const RunResult r = receiver.unit.sh(
        shellWaitFor("a session's btrfs receive", 30, "c=$(pgrep -f '^btrfs receive')", "ps -ef") +
        "ps -o ppid= -p $c");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.status == 0 ? trim(r.out) : "";
}

// A session killed while it streams runs no clean-up of its own: the daemon
// releases its token (keeping its checkpoint), and the same token resumes.
TEST(SnapReceiveResume, AKilledSessionsTokenIsReleasedAndResumesFromItsCheckpoint) {
    Pair pair("killed");
    ASSERT_TRUE(pair.up());
    pair.receiver.config("backup_snap_trigger_size", "1048576");
    ASSERT_EQ(pair.sender
                  .sh(R"(
set -e
btrfs subvolume create /volume1/share >/dev/null
for i in $(seq 12); do head -c 2M /dev/urandom > /volume1/share/f$i; done
mkdir -p /volume1/snaps
btrfs subvolume snapshot -r /volume1/share /volume1/snaps/s1 >/dev/null
/sbin/btrfs send -e /volume1/snaps/s1 > /tmp/s1.stream 2>/dev/null
)")
                  .status,
              0);
    const std::string daemon = pair.receiver.daemonPid();
    const std::string token = pair.receiver.token();
    const std::string dir = "/volume1/@sharesnap_receiving/" + token;
    const std::string backup = dir + "/backup_snap/s1";
    pair.sender.sh(kClient + " " + kRecvAddr + " 5566 version=65283 ssl=4353 token=" + token +
                   " name=s1 count stream-part=/tmp/s1.stream:14000000 hold=60000 >/dev/null &");
    ASSERT_NE(entryWith(pair.receiver, token, backup).find(backup), std::string::npos);
    const std::string session = sessionPid(pair.receiver);
    ASSERT_FALSE(session.empty());
    ASSERT_EQ(pair.receiver.unit.sh("kill -KILL " + session).status, 0);

    const std::string entry = entryWith(pair.receiver, token, "\"lock\":\"no\"");
    EXPECT_NE(entry.find("\"lock\":\"no\""), std::string::npos) << entry;
    EXPECT_NE(entry.find("\"recv_backup_path\":\"" + backup + "\""), std::string::npos) << entry;
    // Only the checkpoint stays: no partly received copy, no process.
    EXPECT_EQ(pair.receiver.sh("cd " + dir + " && find . -mindepth 1 -maxdepth 2 | sort"),
              "./backup_snap\n./backup_snap/s1\n");
    EXPECT_EQ(pair.receiver.unit.sh("pgrep -f '^btrfs receive'").status, 1);

    const std::string out =
        pair.send({"version=65283", "ssl=4353", "token=" + token, "name=s1", "count",
                   "stream-resume=/volume1/snaps/s1", "update=", "end"});
    EXPECT_EQ(out.find("ack 8802 0 0\n"), std::string::npos) << "no resume: " << out;
    EXPECT_NE(out.find("ack 8810 0 0\nack 8811 0 0\nclosed\n"), std::string::npos) << out;
    pair.expectReceived("s1");
    EXPECT_EQ(pair.receiver.entry(token), "null");
    EXPECT_EQ(pair.receiver.sh("ls -A /volume1/@sharesnap_receiving "
                               "/run/lock/kestbtrfsreplica/recv_session"),
              "/run/lock/kestbtrfsreplica/recv_session:\n\n/volume1/@sharesnap_receiving:\n");
    EXPECT_EQ(pair.receiver.daemonPid(), daemon);
}

// What interrupted receives leave (temporaries of checkpoints in the backup
// directory, hidden copies of interrupted placements in the final
// directory) is removed by the next session; a snapshot received again
// replaces the one in place.
TEST(SnapReceivePlacement, LeftoversGoAndASnapshotReceivedAgainReplacesTheOldOne) {
    Pair pair("place");
    ASSERT_TRUE(pair.up());
    ASSERT_EQ(pair.sender.sh(kMakeSnapshots).status, 0);
    const std::vector<std::string> whole = {"name=s1", "count", "stream=/tmp/s1.stream", "update="};

    // A session that ends without a resume point takes everything of its
    // receive directory with it, also a checkpoint's temporary.
    std::string token = pair.receiver.token();
    std::string dir = "/volume1/@sharesnap_receiving/" + token;
    pair.sender.sh(kClient + " " + kRecvAddr + " 5566 version=65283 ssl=4353 token=" + token +
                   " name=s1 wait=/tmp/go drop >/dev/null &");
    const RunResult planted = pair.receiver.unit.sh(
        shellWaitFor("the session's backup directory", 30, "[ -d " + dir + "/backup_snap ]",
                     "ls -AR /volume1/@sharesnap_receiving") +
        "btrfs subvolume create " + dir + "/backup_snap/.checkpoint-4194000 >/dev/null");
    ASSERT_EQ(planted.status, 0) << planted.out;
    pair.sender.sh("touch /tmp/go");
    EXPECT_TRUE(waitInUnit(pair.receiver.unit, "the receive directory to go", 30,
                           "[ -z \"$(ls -A /volume1/@sharesnap_receiving)\" ]",
                           "ls -A /volume1/@sharesnap_receiving"));
    EXPECT_EQ(pair.receiver.entry(token), "null");

    std::vector<std::string> steps = {"version=65283", "ssl=4353", "token="};
    steps.insert(steps.end(), whole.begin(), whole.end());
    steps.push_back("end");
    // Hidden copies of placements interrupted before and after the swap:
    // received snapshots. A subvolume this unit made under such a name is
    // no leftover and stays.
    for (const std::string hidden : {".s1.incoming", ".other.incoming"}) {
        steps[2] = "token=" + pair.receiver.token();
        ASSERT_NE(pair.send(steps).find("ack 8811 0 0\n"), std::string::npos);
        ASSERT_EQ(pair.receiver.unit.sh("mv /volume1/recv/s1 /volume1/recv/" + hidden).status, 0);
    }
    ASSERT_EQ(pair.receiver.unit.sh("btrfs subvolume create /volume1/recv/.mine.incoming").status,
              0);
    steps[2] = "token=" + pair.receiver.token();
    EXPECT_EQ(pair.send(steps),
              lines({"ack 8805 0 65283", "ack 8804 0 0", "ack 8806 0 0", "ack 8808 0 0",
                     "ack 8802 0 0", "ack 8810 0 0", "ack 8811 0 0", "closed"}));
    pair.expectReceived("s1");
    EXPECT_EQ(pair.receiver.sh("ls -A /volume1/recv"), ".mine.incoming\ns1\n");
    ASSERT_EQ(pair.receiver.unit.sh("btrfs subvolume delete /volume1/recv/.mine.incoming").status,
              0);
    const std::string firstId = showField(pair.receiver.unit, "/volume1/recv/s1", "Subvolume ID");

    // Received again: the new copy takes the name, the old one is gone.
    steps[2] = "token=" + pair.receiver.token();
    EXPECT_NE(pair.send(steps).find("ack 8810 0 0\nack 8811 0 0\nclosed\n"), std::string::npos);
    pair.expectReceived("s1");
    const std::string secondId = showField(pair.receiver.unit, "/volume1/recv/s1", "Subvolume ID");
    EXPECT_NE(secondId, firstId);
    EXPECT_EQ(pair.receiver.sh("ls -A /volume1/recv"), "s1\n");
    EXPECT_EQ(pair.receiver.sh("btrfs subvolume list /volume1 | awk '{print $2}' | grep -cx " +
                               firstId + " || true"),
              "0\n");
    EXPECT_EQ(pair.receiver.sh("ls -A /volume1/@sharesnap_receiving"), "");
}

// What stands at a path, as far as a receive could change it: its kind,
// device and inode, a link's target, a file's content, a subvolume's UUID,
// received UUID, flags and tree.
std::string standingAt(const Unit &unit, const std::string &path) {
    const std::string p = shellQuote(path);
    return unit
        .sh("stat -c '%F %d %i' " + p + "; readlink " + p + "; [ -f " + p + " ] && cat " + p +
            "; [ -d " + p + " ] && ! [ -L " + p + " ] && { btrfs subvolume show " + p +
            " 2>/dev/null | grep -E 'UUID|Flags'; cd " + p + " && find . | sort; }; true")
        .out;
}

// A received snapshot takes a name only where nothing stands or a snapshot
// received there that no lock holds. Anything else the unit keeps at that
// name (a snapshot under any owner's lock, a DR plan's retention lock
// included, one the unit took, a link, a file, a directory), also when it
// comes to stand there while the stream runs, refuses the receive and stays
// as it was, and nothing of the receive is left behind.
TEST(SnapReceivePlacement, AReceiveReplacesOnlyAnUnlockedSnapshotReceivedThere) {
    Receiver receiver("kept");
    ASSERT_TRUE(receiver.start());
    ASSERT_EQ(receiver.unit.sh(kMakeShareSnapshots).status, 0);
    ASSERT_EQ(receiver.unit.sh("mkdir -p /volume1/@volumesnap").status, 0);
    const std::string share = "/volume1/@sharesnap/dst", volume = "/volume1/@volumesnap";
    const std::string received = "/usr/bin/btrfs receive -q -e -f /tmp/s1.stream DIR";
    const std::string retention = "kestdr-retention-" + trim(receiver.sh("uuidgen"));
    struct Case {
        std::string what;
        std::string dir;
        std::string before;  // makes what stands at DIR/s1 when the session starts
        std::string during;  // done once the stream is in, before UPDATE
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"a snapshot received there earlier", share, received, "", true},
        {"one received earlier into a volume's snapshots", volume, received, "", true},
        {"one under the receive lock of a sender", share,
         received + " && " + kTool + " lock share dst s1 share_replica_recv", "", false},
        {"one under a DR plan's retention lock", share,
         received + " && " + kTool + " lock share dst s1 " + retention, "", false},
        {"a volume's snapshot under a retention lock", volume,
         received + " && " + kTool + " lock volume volume1 s1 " + retention, "", false},
        {"a snapshot this unit took", share, "btrfs subvolume snapshot -r /volume1/dst DIR/s1", "",
         false},
        {"a link to a snapshot", share, "ln -s /volume1/@sharesnap/src/s1 DIR/s1", "", false},
        {"a file", share, "echo mine > DIR/s1", "", false},
        {"a directory", share, "mkdir DIR/s1 && echo mine > DIR/s1/f", "", false},
        {"a lock taken while the stream runs", share, received,
         kTool + " lock share dst s1 " + retention, false},
        {"a link planted while the stream runs", share, received,
         "btrfs subvolume delete DIR/s1 >/dev/null && ln -s /volume1/dst DIR/s1", false},
    };
    const std::vector<std::string> opening = {"ack 8805 0 65283", "ack 8804 0 0", "ack 8806 0 0"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto inDir = [&](std::string script) {
            for (size_t at = script.find("DIR"); at != std::string::npos;
                 at = script.find("DIR", at))
                script.replace(at, 3, c.dir);
            return script;
        };
        const std::string path = c.dir + "/s1";
        // Each case starts from nothing at the name, and no locks.
        ASSERT_EQ(receiver.unit
                      .sh("set -e; rm -f /var/lib/kestshare/dst/snap_lock "
                          "/var/lib/kestshare/@volume/volume1/snap_lock; if [ -d " +
                          path + " ] && ! [ -L " + path + " ]; then btrfs subvolume delete " +
                          path + " >/dev/null 2>&1 || rm -rf " + path + "; else rm -f " + path +
                          "; fi; " + inDir(c.before))
                      .status,
                  0);
        const std::string token = receiver.token(c.dir);
        std::vector<std::string> steps = {"timeout=60",           "version=65283", "ssl=4353",
                                          "token=" + token,       "name=s1",       "count",
                                          "stream=/tmp/s1.stream"};
        std::string out, before, entries;
        if (c.during.empty()) {
            before = standingAt(receiver.unit, path);
            entries = receiver.sh("ls -A " + c.dir);
            steps.insert(steps.end(), {"update=", "end"});
            out = session(receiver.unit, "127.0.0.1", steps);
        } else {
            steps.insert(steps.end(), {"wait=/tmp/go", "update=", "end"});
            receiver.unit.sh("rm -f /tmp/go");
            startSession(receiver.unit, "/tmp/during.out", steps);
            ASSERT_NE(outputUpTo(receiver.unit, "/tmp/during.out", "waiting").find("waiting"),
                      std::string::npos);
            ASSERT_EQ(receiver.unit.sh(inDir(c.during)).status, 0);
            before = standingAt(receiver.unit, path);
            entries = receiver.sh("ls -A " + c.dir);
            ASSERT_EQ(receiver.unit.sh("touch /tmp/go").status, 0);
            out = outputUpTo(receiver.unit, "/tmp/during.out", "closed");
        }
        std::vector<std::string> answers = opening;
        if (c.replaced) {
            answers.insert(answers.end(), {"ack 8808 0 0", "ack 8802 0 0", "ack 8810 0 0",
                                           "ack 8811 0 0", "closed"});
            expectSameSnapshot(receiver.unit, path, receiver.unit, "/volume1/@sharesnap/src/s1");
            EXPECT_NE(standingAt(receiver.unit, path), before);
        } else {
            if (c.during.empty())
                answers.insert(answers.end(), {"ack 8808 0 9", "closed"});
            else
                answers.insert(answers.end(), {"ack 8808 0 0", "ack 8802 0 0", "waiting",
                                               "ack 8810 0 9", "closed"});
            EXPECT_EQ(standingAt(receiver.unit, path), before);
        }
        EXPECT_EQ(out, lines(answers));
        // Nothing of the receive stays: no hidden copy beside the name, no
        // receive directory, no token.
        EXPECT_EQ(receiver.sh("ls -A " + c.dir), entries);
        EXPECT_EQ(receiver.sh("ls -A /volume1/@sharesnap_receiving"), "");
        EXPECT_EQ(receiver.entry(token), "null");
    }
}

// Sessions that the receiver refuses, each ending with its answer, while
// every subvolume of the volume stays where it is.
TEST(SnapReceiveRefusal, RefusedSessionsEndWithTheirAnswerAndTouchNoSubvolume) {
    Receiver receiver("refuse");
    ASSERT_TRUE(receiver.start());
    ASSERT_EQ(receiver.unit
                  .sh(R"(
set -e
for s in /volume1/recv/keep /volume1/x /volume1/a; do btrfs subvolume create $s >/dev/null; done
mkdir -p /volume1/@sharesnap_receiving /volume1/recv/a
btrfs subvolume create /volume1/@sharesnap_receiving/x >/dev/null
btrfs subvolume create /volume1/recv/a/b >/dev/null
)")
                  .status,
              0);
    const std::string before = receiver.subvolumes();
    const std::string foreign = receiver.token("/volume1/a");
    const std::string unknown = trim(receiver.sh("uuidgen"));

    struct Case {
        std::string what;
        std::vector<std::string> steps;  // "TOKEN" stands for a fresh valid token
        std::vector<std::string> answers;
    };
    const std::vector<Case> cases = {
        {"NAME before TOKEN", {"version=65283", "name=x"}, {"ack 8805 0 65283", "ack 8808 0 25"}},
        {"name ../x", {"token=TOKEN", "name=../x"}, {"ack 8806 0 0", "ack 8808 0 14"}},
        {"name a/b", {"token=TOKEN", "name=a/b"}, {"ack 8806 0 0", "ack 8808 0 14"}},
        {"empty name", {"token=TOKEN", "name="}, {"ack 8806 0 0", "ack 8808 0 14"}},
        {"name .", {"token=TOKEN", "name=."}, {"ack 8806 0 0", "ack 8808 0 14"}},
        {"name ..", {"token=TOKEN", "name=.."}, {"ack 8806 0 0", "ack 8808 0 14"}},
        {"token that is no UUID", {"token=../../../etc"}, {"ack 8806 0 32"}},
        {"token never issued", {"token=" + unknown}, {"ack 8806 0 32"}},
        {"STOP with a foreign token",
         {"token=TOKEN", "stop=" + foreign},
         {"ack 8806 0 0", "ack 8801 0 32"}},
        {"length 65537", {"token=TOKEN", "raw=8808:0:65537"}, {"ack 8806 0 0"}},
        {"block with the wrong number",
         {"token=TOKEN", "name=s", "block=1:data"},
         {"ack 8806 0 0", "ack 8808 0 0", "ack 8809 1 25"}},
        {"block before NAME", {"token=TOKEN", "block=0:data"}, {"ack 8806 0 0", "ack 8809 0 25"}},
        {"UPDATE before NAME", {"token=TOKEN", "update="}, {"ack 8806 0 0", "ack 8810 0 25"}},
        {"END before TOKEN", {"end"}, {"ack 8811 0 25"}},
        {"second TOKEN", {"token=TOKEN", "token=" + foreign}, {"ack 8806 0 0", "ack 8806 0 25"}},
        {"version 65280", {"version=65280", "end"}, {"ack 8805 0 0"}},
        {"version that is no number", {"version=new"}, {"ack 8805 0 0"}},
        {"TLS choice 4351", {"ssl=4351", "end"}, {"ack 8804 0 14"}},
        {"unknown command", {"raw=8899:0:0"}, {"ack 8899 0 25"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> steps = {"timeout=20"};
        std::string used;
        for (std::string step : c.steps) {
            if (step == "token=TOKEN") {
                used = receiver.token();
                step = "token=" + used;
            }
            steps.push_back(step);
        }
        std::vector<std::string> answers = c.answers;
        answers.push_back("closed");
        EXPECT_EQ(session(receiver.unit, "127.0.0.1", steps), lines(answers));
        // A token the session held is gone with its receive data.
        if (!used.empty()) {
            EXPECT_EQ(receiver.entry(used), "null");
        }
    }
    EXPECT_EQ(receiver.subvolumes(), before);
    EXPECT_NE(receiver.entry(foreign), "null") << "a STOP for another token touched it";
    EXPECT_EQ(receiver.sh("ls -A /volume1/@sharesnap_receiving"), "x\n");
}

TEST(SnapReceiveRefusal, ATokenHeldByOneSessionIsRefusedToAnotherAndStaysLocked) {
    Receiver receiver("busy");
    ASSERT_TRUE(receiver.start());
    const std::string token = receiver.token();
    receiver.unit.sh(kClient + " 127.0.0.1 5566 token=" + token + " hold=30000 >/dev/null &");
    const std::string entry = entryWith(receiver, token, "\"lock\":\"yes\"");
    ASSERT_NE(entry.find("\"lock\":\"yes\""), std::string::npos) << entry;
    EXPECT_EQ(session(receiver.unit, "127.0.0.1", {"token=" + token}),
              lines({"ack 8806 0 32", "closed"}));
    EXPECT_NE(receiver.entry(token).find("\"lock\":\"yes\""), std::string::npos)
        << "the refused session released the other session's token";
}

TEST(SnapReceiveFailure, AFullVolumeIsAnsweredWith35) {
    Pair pair("full", {"1G", "160M"}, {"1G"});
    ASSERT_TRUE(pair.up());
    ASSERT_EQ(pair.receiver.sh("mkdir -p /volume2/recv"), "");
    ASSERT_EQ(pair.sender
                  .sh(R"(
set -e
btrfs subvolume create /volume1/share >/dev/null
head -c 240M /dev/urandom > /volume1/share/big
mkdir -p /volume1/snaps
btrfs subvolume snapshot -r /volume1/share /volume1/snaps/s1 >/dev/null
/sbin/btrfs send -e /volume1/snaps/s1 > /volume1/s1.stream 2>/dev/null
)")
                  .status,
              0);
    const std::string token = pair.receiver.token("/volume2/recv");
    std::string out = pair.send({"version=65283", "ssl=4353", "token=" + token, "name=s1",
                                 "stream=/volume1/s1.stream", "update=", "end"});
    EXPECT_NE(out.find(" 35\nclosed\n"), std::string::npos) << out;
    EXPECT_EQ(out.find(" 7\n"), std::string::npos) << out;
    EXPECT_EQ(pair.receiver.unit.sh("test -e /volume2/recv/s1").status, 1);
    EXPECT_EQ(pair.receiver.entry(token), "null");
}

TEST(SnapReceiveDaemon, TestConnectAnswersByNodeIdAndASecondStartLeavesTheFirstRunning) {
    Pair pair("daemon");
    ASSERT_TRUE(pair.up());
    const std::string id = pair.receiver.nodeId();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(pair.send({"test=" + id}), lines({"ack 8803 0 0", "closed"}));
    EXPECT_EQ(pair.send({"test=" + trim(pair.sender.sh("uuidgen").out)}),
              lines({"ack 8803 0 1", "closed"}));

    const std::string pid = pair.receiver.daemonPid();
    ASSERT_FALSE(pid.empty());
    RunResult second = pair.receiver.unit.sh(kDaemon + " 2>&1");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "kestbtrfsreplicad: already running\n");
    // Arguments it does not take never start a daemon.
    RunResult help = pair.receiver.unit.sh(kDaemon + " --help 2>&1");
    EXPECT_EQ(help.status, 2);
    EXPECT_NE(help.out.find("usage: "), std::string::npos) << help.out;
    EXPECT_EQ(pair.receiver.daemonPid(), pid);
    EXPECT_EQ(pair.receiver.unit.sh("kill -0 " + pid).status, 0);
    EXPECT_EQ(pair.send({"test=" + id}), lines({"ack 8803 0 0", "closed"}));
    EXPECT_EQ(trim(pair.receiver.sh(kTool + " start-service")), "0");
    EXPECT_EQ(pair.receiver.daemonPid(), pid);

    // SIGTERM ends it and takes its pid file away.
    ASSERT_EQ(pair.receiver.unit.sh("kill -TERM " + pid).status, 0);
    EXPECT_TRUE(waitInUnit(pair.receiver.unit, "the daemon's end", 30,
                           "! kill -0 " + pid + " 2>/dev/null", "ps -f -p " + pid));
    EXPECT_EQ(pair.receiver.unit.sh("test ! -e /run/kestbtrfsreplicad.pid").status, 0);
}

// A daemon killed while its port still holds connections (a session that
// goes on, one that ended moments ago and waits in TIME-WAIT) is started
// again at once and listens.
TEST(SnapReceiveDaemon, ARestartRightAfterAKillWithLiveConnectionsListensAtOnce) {
    Receiver receiver("restart");
    ASSERT_TRUE(receiver.start());
    const std::string id = receiver.nodeId();
    ASSERT_EQ(session(receiver.unit, "127.0.0.1", {"test=" + id}),
              lines({"ack 8803 0 0", "closed"}));
    receiver.unit.sh(kClient + " 127.0.0.1 5566 timeout=60 hold=30000 >/dev/null 2>&1 &");
    ASSERT_TRUE(established(receiver.unit, 1));
    const std::string old = receiver.daemonPid();
    ASSERT_FALSE(old.empty());
    ASSERT_EQ(receiver.unit.sh("kill -KILL " + old).status, 0);
    ASSERT_TRUE(waitInUnit(receiver.unit, "the killed daemon's end", 30,
                           "! kill -0 " + old + " 2>/dev/null", "ps -f -p " + old));
    // The port still holds both connections.
    EXPECT_NE(receiver.sh("ss -Htan '( sport = :5566 )'"), "");

    EXPECT_EQ(trim(receiver.sh(kTool + " start-service")), "0");
    const std::string pid = receiver.daemonPid();
    EXPECT_FALSE(pid.empty());
    EXPECT_NE(pid, old);
    EXPECT_EQ(trim(receiver.sh("ss -Hltnp 'sport = :5566' | grep -o 'pid=[0-9]*' | sort -u")),
              "pid=" + pid);
    EXPECT_EQ(session(receiver.unit, "127.0.0.1", {"test=" + id}),
              lines({"ack 8803 0 0", "closed"}));
    EXPECT_EQ(receiver.unit.syslog().find("no address succeeded"), std::string::npos);
}

TEST(SnapReceiveDaemon, SessionProcessesHoldNoListeningSocketAndTheirChildNoConnection) {
    Receiver receiver("fds");
    ASSERT_TRUE(receiver.start());
    const std::string token = receiver.token();
    receiver.unit.sh(kClient + " 127.0.0.1 5566 version=65283 ssl=4353 token=" + token +
                     " name=s hold=20000 >/dev/null &");
    RunResult child = receiver.unit.sh(shellWaitFor("the session's btrfs receive", 30,
                                                    "p=$(pgrep -f '^btrfs receive')", "ps -ef") +
                                       "echo $p");
    ASSERT_EQ(child.status, 0) << child.out;
    // The "btrfs receive" child holds no socket at all.
    EXPECT_EQ(receiver.sh("ls -l /proc/" + trim(child.out) + "/fd | grep -c socket:"), "0\n");
    // Only the daemon holds the listening socket.
    EXPECT_EQ(trim(receiver.sh("ss -Hltnp 'sport = :5566' | grep -o 'pid=[0-9]*' | sort -u")),
              "pid=" + receiver.daemonPid());
}

// Peers that send a byte now and then but never a valid token are cut off
// once the limit before a token, counted from their session's start, is
// over, however often they send, and those of them waiting beyond their
// address's share at the end of their wait; a real sender then gets a
// session.
TEST(SnapReceiveDaemon, PeersThatTrickleWithoutATokenAreCutOffAtTheDeadline) {
    Receiver receiver("trickle");
    ASSERT_TRUE(receiver.start());
    receiver.config("receiver_idle_timeout", "4");
    // A byte every two seconds: no whole command gathers while a peer waits
    // (6 s) and holds its session (4 s).
    receiver.config("receiver_wait_timeout", "6");
    const auto started = std::chrono::steady_clock::now();
    const RunResult r = receiver.unit.sh(
        "for i in $(seq 32); do " + kClient +
        " 127.0.0.1 5566 trickle=2000 >/tmp/trickle.$i & done; wait; cat /tmp/trickle.* | sort "
        "| uniq -c | sed 's/^ *//'");
    EXPECT_EQ(r.out, "32 closed\n");
    // Every one of them was cut off by the deadline, not by the client's
    // own two minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    const std::string token = receiver.token();
    EXPECT_EQ(session(receiver.unit, "127.0.0.1", {"timeout=20", "token=" + token, "end"}),
              lines({"ack 8806 0 0", "ack 8811 0 0", "closed"}));
    EXPECT_NE(
        receiver.unit.syslog().find("Cutting off a session of 127.0.0.1 without a valid token"),
        std::string::npos);
}

// An idle peer is cut off at its deadline. One address holds only a share of
// the sessions: its connections beyond it wait, unserved, and are closed at
// their deadline, while another address is served at once; a session that
// showed a valid token does not count in that share and keeps its place.
TEST(SnapReceiveDaemon, OneAddressHoldsAShareOfTheSessionsAndTokensKeepTheirPlace) {
    Pair pair("share");
    ASSERT_TRUE(pair.up());
    const Unit &unit = pair.receiver.unit;
    pair.receiver.config("receiver_idle_timeout", "3");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(session(unit, "127.0.0.1", {"timeout=30", "read"}), "closed\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));

    // A sender that showed its token in time stays past that deadline.
    const std::string token = pair.receiver.token();
    startSession(unit, "/tmp/sender.out", {"timeout=60", "token=" + token, "wait=/tmp/go", "end"});
    ASSERT_EQ(outputUpTo(unit, "/tmp/sender.out", "waiting"), lines({"ack 8806 0 0", "waiting"}));

    pair.receiver.config("receiver_idle_timeout", "60");
    const std::string id = pair.receiver.nodeId();
    // With three idle peers of its address, the share has room for one more.
    for (int i = 0; i < 3; ++i) startSession(unit, "/dev/null", {"hold=60000"});
    ASSERT_TRUE(established(unit, 4));
    EXPECT_EQ(session(unit, "127.0.0.1", {"timeout=10", "test=" + id}),
              lines({"ack 8803 0 0", "closed"}));

    // Four idle peers fill it: the next connection of that address waits
    // unanswered until the end of its wait, while the other unit is served.
    startSession(unit, "/dev/null", {"hold=60000"});
    ASSERT_TRUE(established(unit, 5));
    pair.receiver.config("receiver_wait_timeout", "10");
    startSession(unit, "/tmp/waiting.out", {"timeout=60", "test=" + id});
    ASSERT_TRUE(established(unit, 6));
    EXPECT_EQ(pair.send({"timeout=10", "test=" + id}), lines({"ack 8803 0 0", "closed"}));
    EXPECT_EQ(pair.receiver.sh("cat /tmp/waiting.out"), "");
    EXPECT_EQ(outputUpTo(unit, "/tmp/waiting.out", "closed"), "closed\n");
    EXPECT_NE(unit.syslog().find("Closing a connection of 127.0.0.1 that waited too long for a "
                                 "session"),
              std::string::npos);

    // The sender's session ends its token.
    ASSERT_EQ(unit.sh("touch /tmp/go").status, 0);
    EXPECT_EQ(outputUpTo(unit, "/tmp/sender.out", "closed"),
              lines({"ack 8806 0 0", "waiting", "ack 8811 0 0", "closed"}));
    EXPECT_EQ(pair.receiver.entry(token), "null");
}

// IPv6 peers share room by their /64: idle connections from six addresses of
// one /64 get one address's share of sessions and the rest wait in the
// daemon, so that the /64's next connection waits too, while a peer of
// another /64 is served at once.
TEST(SnapReceiveDaemon, IPv6PeersOfOneSlash64HoldOneAddressesShare) {
    Receiver receiver("v6");
    ASSERT_TRUE(receiver.start());
    receiver.config("receiver_idle_timeout", "60");
    receiver.config("receiver_wait_timeout", "60");
    const Unit &unit = receiver.unit;
    ASSERT_EQ(
        unit.sh("set -e\n"
                "for i in 1 2 3 4 5 6; do ip addr add 2001:db8:0:1::$i/64 dev lo nodad; done\n"
                "ip addr add 2001:db8:0:2::1/64 dev lo nodad\n"
                "setsid python3 -c '\n"
                "import socket, time\n"
                "held = []\n"
                "for i in range(1, 7):\n"
                "    s = socket.socket(socket.AF_INET6)\n"
                "    s.bind((\"2001:db8:0:1::%d\" % i, 0))\n"
                "    s.connect((\"::1\", 5566))\n"
                "    held.append(s)\n"
                "time.sleep(60)' >/dev/null 2>&1 </dev/null &")
            .status,
        0);
    const std::string slash64 =
        "ss -Htnp state established '( sport = :5566 )' | grep '2001:db8:0:1::'";
    ASSERT_TRUE(waitInUnit(unit, "6 connections of the /64", 30,
                           "[ $(" + slash64 + " | wc -l) -ge 6 ]", slash64));
    // The daemon settles at once; its sessions' processes take a moment to
    // be listed as the connections' holders.
    const std::string sessions =
        slash64 + " | grep -o 'pid=[0-9]*' | sort -u | grep -vcx pid=" + receiver.daemonPid() +
        " || true";
    EXPECT_TRUE(
        waitInUnit(unit, "4 sessions of the /64", 30, "[ $(" + sessions + ") -ge 4 ]", slash64));
    EXPECT_EQ(trim(unit.sh(sessions).out), "4");

    const std::string id = receiver.nodeId();
    EXPECT_EQ(session(unit, "2001:db8:0:2::1", {"timeout=10", "test=" + id}),
              lines({"ack 8803 0 0", "closed"}));
    // From the full /64 (the kernel picks the address connected to as the
    // source): no session until the end of its wait.
    receiver.config("receiver_wait_timeout", "3");
    EXPECT_EQ(session(unit, "2001:db8:0:1::3", {"timeout=20", "test=" + id}), "closed\n");
}

// A sender of the first protocol version asks the receiver to keep share
// snapshots locked while its session lasts and to store each received
// snapshot's metadata; the session ends normally, by a dropped connection,
// and with refusals.
TEST(SnapReceiveLegacy, FirstVersionSessionsHoldShareSnapshotLocksAndStoreMetadata) {
    Receiver receiver("legacy");
    ASSERT_TRUE(receiver.start());
    ASSERT_EQ(receiver.unit.sh(kMakeShareSnapshots).status, 0);
    // Nothing has made the engine's state directory yet: the receive does.
    ASSERT_EQ(receiver.unit.sh("test ! -e /usr/local/kestbtrfsreplica").status, 0);
    const std::string dst = "/volume1/@sharesnap/dst";
    auto locks = [&](const std::string &snap) {
        return trim(receiver.sh(kTool + " share-lock dst " + snap));
    };
    auto meta = [&](const std::string &snap) {
        return trim(receiver.sh(kTool + " share-meta dst " + snap));
    };
    auto expectReceived = [&](const std::string &name) {
        expectSameSnapshot(receiver.unit, dst + "/" + name, receiver.unit,
                           "/volume1/@sharesnap/src/" + name);
    };

    // A full snapshot from a sender that never announces its version.
    const std::string first = receiver.token(dst);
    startSession(receiver.unit, "/tmp/first.out",
                 {"timeout=60", "token=" + first, "name=s1", "stream=/tmp/s1.stream",
                  "update=desc=nightly = copy\\n title = spaced \\nnote=\xc3\xb8 \xe2\x9c\x93\\n\\n"
                  "empty=",
                  "lock=s1", "wait=/tmp/go-first", "end"});
    std::vector<std::string> acks = {"ack 8806 0 0", "ack 8808 0 0", "ack 8810 0 0", "ack 8807 0 0",
                                     "waiting"};
    EXPECT_EQ(outputUpTo(receiver.unit, "/tmp/first.out", "waiting"), lines(acks));
    EXPECT_EQ(locks("s1"), "1");
    // Everything named after the token is out of other users' sight.
    const std::string privateDirs =
        "/usr/local/kestbtrfsreplica /usr/kest/etc/kestbtrfsreplica "
        "/volume1/@sharesnap_receiving";
    EXPECT_EQ(receiver.sh("stat -c %a " + privateDirs +
                          " /usr/local/kestbtrfsreplica/btrfs_receive.err." + first +
                          " /usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token"),
              "700\n700\n700\n600\n600\n");
    EXPECT_EQ(receiver.sh("for d in " + privateDirs +
                          "; do setpriv --reuid=65534 --regid=65534 --clear-groups ls $d "
                          ">/dev/null 2>&1 && echo $d; done"),
              "");
    ASSERT_EQ(receiver.unit.sh("touch /tmp/go-first").status, 0);
    acks.insert(acks.end(), {"ack 8811 0 0", "closed"});
    EXPECT_EQ(outputUpTo(receiver.unit, "/tmp/first.out", "closed"), lines(acks));
    EXPECT_EQ(locks("s1"), "0");
    EXPECT_EQ(meta("s1"),
              "{\" title \":\" spaced \",\"desc\":\"nightly = copy\",\"empty\":\"\","
              "\"lock\":\"false\",\"note\":\"\xc3\xb8 \xe2\x9c\x93\",\"snap_size\":\"3145733\"}");
    expectReceived("s1");
    EXPECT_EQ(receiver.entry(first), "null");

    // An incremental one from a sender that announces the first version,
    // while another holder keeps its own lock on the parent; the sender then
    // dies. Only the session's own locks go.
    EXPECT_EQ(trim(receiver.sh(kTool + " share-lock dst s1 raise")), "1");
    const std::string second = receiver.token(dst);
    startSession(
        receiver.unit, "/tmp/second.out",
        {"timeout=60", "version=65281", "token=" + second, "lock=s1", "name=s2",
         "stream=/tmp/s2.stream", "update=desc=second", "lock=s2", "wait=/tmp/go-second", "drop"});
    acks = {"ack 8805 0 65283", "ack 8806 0 0", "ack 8807 0 0", "ack 8808 0 0",
            "ack 8810 0 0",     "ack 8807 0 0", "waiting"};
    EXPECT_EQ(outputUpTo(receiver.unit, "/tmp/second.out", "waiting"), lines(acks));
    EXPECT_EQ(locks("s1"), "2");
    EXPECT_EQ(locks("s2"), "1");
    ASSERT_EQ(receiver.unit.sh("touch /tmp/go-second").status, 0);
    acks.push_back("dropped");
    EXPECT_EQ(outputUpTo(receiver.unit, "/tmp/second.out", "dropped"), lines(acks));
    // The token goes last, after the locks.
    EXPECT_TRUE(waitInUnit(receiver.unit, "the token to go", 60,
                           "[ \"$(" + kTool + " token-entry " + second + ")\" = null ]",
                           kTool + " token-entry " + second));
    EXPECT_EQ(locks("s1"), "1");
    EXPECT_EQ(locks("s2"), "0");
    EXPECT_EQ(meta("s2"), "{\"desc\":\"second\",\"lock\":\"false\",\"snap_size\":\"4194308\"}");
    expectReceived("s2");

    // Refusals: a snapshot directory without its share cannot lock; a
    // snapshot that another holder keeps locked is not received again;
    // metadata with a line that is no key=value pair fails the UPDATE, and
    // the snapshot of that name already in place stays with its metadata.
    const std::string ghost = receiver.token("/volume1/@sharesnap/ghost");
    EXPECT_EQ(session(receiver.unit, "127.0.0.1", {"timeout=60", "token=" + ghost, "lock=s1"}),
              lines({"ack 8806 0 0", "ack 8807 0 22", "closed"}));
    EXPECT_EQ(receiver.entry(ghost), "null");
    const std::string s1Uuid = showField(receiver.unit, dst + "/s1", "UUID");
    const std::string s1Meta = meta("s1");
    EXPECT_EQ(session(receiver.unit, "127.0.0.1",
                      {"timeout=60", "token=" + receiver.token(dst), "lock=s1", "name=s1"}),
              lines({"ack 8806 0 0", "ack 8807 0 0", "ack 8808 0 9", "closed"}));
    EXPECT_EQ(locks("s1"), "1");
    EXPECT_EQ(meta("s1"), s1Meta);
    const std::string s2Uuid = showField(receiver.unit, dst + "/s2", "UUID");
    const std::string s2Meta = meta("s2");
    EXPECT_EQ(session(receiver.unit, "127.0.0.1",
                      {"timeout=60", "token=" + receiver.token(dst), "lock=s1", "name=s2",
                       "stream=/tmp/s2.stream", "update=desc=replaced\\nno value here"}),
              lines({"ack 8806 0 0", "ack 8807 0 0", "ack 8808 0 0", "ack 8810 0 19", "closed"}));
    EXPECT_EQ(locks("s1"), "1");
    EXPECT_EQ(meta("s2"), s2Meta);
    EXPECT_EQ(showField(receiver.unit, dst + "/s2", "UUID"), s2Uuid);
    // A stream cut short is answered at its UPDATE at once: "btrfs receive"
    // learns that nothing more comes, fails, and the session ends from its
    // child's end, which releases the locks just the same.
    EXPECT_EQ(session(receiver.unit, "127.0.0.1",
                      {"timeout=60", "token=" + receiver.token(dst), "lock=s1", "name=s3",
                       "block=0:no stream", "update="}),
              lines({"ack 8806 0 0", "ack 8807 0 0", "ack 8808 0 0", "ack 8810 0 7", "closed"}));
    EXPECT_EQ(locks("s1"), "1");
    // Later senders' locks are no share snapshot locks.
    EXPECT_EQ(session(receiver.unit, "127.0.0.1",
                      {"timeout=60", "version=65283", "ssl=4353", "token=" + receiver.token(dst),
                       "lock=s1", "lock=s2", "end"}),
              lines({"ack 8805 0 65283", "ack 8804 0 0", "ack 8806 0 0", "ack 8807 0 0",
                     "ack 8807 0 0", "ack 8811 0 0", "closed"}));
    EXPECT_EQ(locks("s1"), "1");
    EXPECT_EQ(locks("s2"), "0");
    EXPECT_EQ(showField(receiver.unit, dst + "/s1", "UUID"), s1Uuid);
    expectReceived("s1");
    EXPECT_EQ(receiver.sh("ls -A /volume1/@sharesnap_receiving"), "");
}

}  // namespace
