// The replica engine between two units joined by veth, each serving its web
// API host with the replica plug-in: records made on both sides, sends on the
// engine's choice of bases with progress, stop and pause, reconciliation,
// export and import, the receive port test, and a local replica. Unit B's
// receive daemon is started by its plug-in, never by the test.
#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_units.h"

namespace {

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;

const std::string kDriver = std::string(TIDEWELL_BUILD_DIR) + "/tests/replica/replica_driver";
const std::string kNodeDriver = std::string(TIDEWELL_BUILD_DIR) + "/tests/node/kestdrnode-driver";
const char kSrc[] = "/volume1/snaps";            // A's snapshots
const char kDst[] = "/volume1/@sharesnap/recv";  // B's copies: a share's snapshots
const int kNormal = 1, kSync = 2, kConflict = 4, kRemoteDelete = 8;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

// The last JSON line a driver command printed.
Json::Value drive(const Unit &unit, const std::string &args) {
    const RunResult r = unit.sh(kDriver + " " + args);
    std::istringstream lines(r.out);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '{') last = line;
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(last, v)) << unit.name() << ": " << args << "\n" << r.out;
    return v;
}

int result(const Json::Value &v) { return v["result"].isInt() ? v["result"].asInt() : -1; }

std::string subvolumeField(const Unit &unit, const std::string &path, const std::string &key) {
    return trimmed(on(unit, "/usr/bin/btrfs subvolume show " + path +
                                " | awk -F':[ \\t]*' '$1 ~ /^[ \\t]*" + key + "$/ {print $2}'"));
}

std::string sums(const Unit &unit, const std::string &path) {
    return on(unit, "cd " + path + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum");
}

// B's copy is A's snapshot: equal files, read-only, A's UUID received.
void expectCopy(const Unit &a, const Unit &b, const std::string &name) {
    SCOPED_TRACE(name);
    const std::string srcPath = std::string(kSrc) + "/" + name;
    const std::string dstPath = std::string(kDst) + "/" + name;
    EXPECT_EQ(sums(a, srcPath), sums(b, dstPath));
    EXPECT_EQ(subvolumeField(b, dstPath, "Received UUID"), subvolumeField(a, srcPath, "UUID"));
    EXPECT_EQ(trimmed(on(b, "/usr/bin/btrfs property get -ts " + dstPath + " ro")), "ro=true");
}

// Snapshots S0..S2 of a share on A; S0 holds bigMiB of data.
void makeSnapshots(const Unit &a, int bigMiB) {
    on(a, "b=/usr/bin/btrfs; d=" + std::string(kSrc) + R"(
        $b -q subvolume create /volume1/share; mkdir -p $d
        head -c )" +
              std::to_string(bigMiB) +
              R"(M /dev/urandom > /volume1/share/big
        for i in $(seq 1 50); do seq $i 3 9000 > /volume1/share/n$i; done
        $b -q subvolume snapshot -r /volume1/share $d/S0
        head -c 3M /dev/urandom > /volume1/share/more; rm /volume1/share/n7
        $b -q subvolume snapshot -r /volume1/share $d/S1
        cp --reflink=always /volume1/share/big /volume1/share/big2; echo x >> /volume1/share/big2
        $b -q subvolume snapshot -r /volume1/share $d/S2)");
}

// The plan status in A's record of the replica.
int planOf(const Unit &unit, const std::string &id) {
    return drive(unit, "record " + id)["conf"]["plan_status"].asInt();
}

class ReplicaPeers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUp(why)) << why;
        on(units_.b(), std::string("kest-storage share-create recv volume1 && mkdir -p ") + kDst);
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    // A replica from A's snapshots to B's directory; its id.
    std::string createReplica() {
        Json::Value v =
            drive(a(), std::string("create ") + kSrc + " " + kDst + " " + units_.nodeB());
        EXPECT_EQ(result(v), 0) << v;
        return v["replica_id"].asString();
    }

    Json::Value send(const std::string &id, const std::string &args) {
        return drive(a(), "send " + id + " " + PeerUnits::kAddrB + " " + args);
    }

    // Whether B holds at least count established connections on 5566 from
    // addresses matching the pattern within a minute (the daemon's socket
    // takes IPv4 peers as mapped IPv6 addresses).
    ::testing::AssertionResult floodReachesB(const std::string &pattern, int count) {
        const std::string flood =
            "ss -Htn state established '( sport = :5566 )' | grep -cE '" + pattern + "\\]?:'";
        const RunResult r =
            b().sh("most=0; for i in $(seq 600); do n=$(" + flood +
                   "); [ $n -gt $most ] && most=$n; [ $n -ge " + std::to_string(count) +
                   " ] && exit 0; sleep 0.1; done; echo \"at most $most\"; exit 1");
        if (r.status == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the flood reaches B: " << r.out;
    }

    // S1 and S2 sent while a flood lasts: each done, within seconds.
    void expectSendsThroughTheFlood(const std::string &id) {
        for (const std::string snap : {"S1", "S2"}) {
            const auto before = std::chrono::steady_clock::now();
            const Json::Value v = send(id, "--auto " + snap);
            const double took =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
            EXPECT_EQ(result(v), 0) << v;
            EXPECT_LT(took, 15.0) << snap << " waited behind the strangers";
            expectCopy(a(), b(), snap);
        }
    }

    PeerUnits units_{"replica", {"2G"}, {"2G"}};
};

TEST_F(ReplicaPeers, CreateStoresBothRecordsUnderOneIdAndUndoesWhatThePeerRefuses) {
    on(a(), std::string("mkdir -p ") + kSrc);
    const std::string id = createReplica();
    ASSERT_EQ(id.size(), 36u);
    const Json::Value mine = drive(a(), "record " + id)["conf"];
    const Json::Value theirs = drive(b(), "record " + id)["conf"];
    EXPECT_EQ(mine["direction"].asInt(), 2);
    EXPECT_EQ(theirs["direction"].asInt(), 1);
    EXPECT_EQ(mine["src_path"].asString(), kSrc);
    EXPECT_EQ(mine["dst_path"].asString(), kDst);
    EXPECT_EQ(theirs["src_path"].asString(), kDst);
    EXPECT_EQ(theirs["dst_path"].asString(), kSrc);
    EXPECT_EQ(theirs["dstnodeid"].asString(), units_.nodeA());
    EXPECT_EQ(mine["dstnodeid"].asString(), units_.nodeB());

    // B's path is not on btrfs: B refuses, and A keeps nothing.
    const Json::Value refused =
        drive(a(), std::string("create ") + kSrc + " /run/not-btrfs " + units_.nodeB());
    EXPECT_EQ(result(refused), 1012);
    EXPECT_EQ(result(drive(a(), "record " + refused["replica_id"].asString())), 1006);
    EXPECT_EQ(JsonExt::toString(drive(a(), "records")["ids"]), "[\"" + id + "\"]");

    // B unreachable: A keeps its record.
    PeerUnits::stopHost(b());
    const Json::Value unreachable =
        drive(a(), std::string("create ") + kSrc + " " + kDst + " " + units_.nodeB());
    EXPECT_EQ(result(unreachable), 1054);
    EXPECT_EQ(result(drive(a(), "record " + unreachable["replica_id"].asString())), 0);
}

TEST_F(ReplicaPeers, FullAndIncrementalSendsOnCommonBasesWithProgress) {
    makeSnapshots(a(), 300);
    // Slow enough that the full send is seen running.
    on(a(),
       "tc qdisc add dev $(awk -F: '/tw[0-9]*:/ {gsub(/ /, \"\", $1); print $1}' "
       "/proc/net/dev) root tbf rate 400mbit burst 256kb latency 100ms");
    const std::string id = createReplica();

    const RunResult full =
        a().sh(kDriver + " send " + id + " " + PeerUnits::kAddrB + " --fork --auto S0");
    EXPECT_NE(full.out.find("child {\"result\":0}"), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("\"plan\":2,\"state\":1"), std::string::npos) << full.out;
    Json::Value v;
    ASSERT_TRUE(JsonExt::fromString(full.out.substr(full.out.rfind("\n{") + 1), v)) << full.out;
    EXPECT_EQ(v["parent"].asString(), "");
    EXPECT_EQ(v["final"]["state"].asInt(), 5) << v;
    EXPECT_EQ(v["final"]["error"].asInt(), 0);
    EXPECT_EQ(planOf(a(), id), kNormal);
    expectCopy(a(), b(), "S0");

    // In TLS to the receiver B named: its certificate is the one B's answer
    // pinned.
    v = send(id, "--tls --auto S1");
    EXPECT_EQ(result(v), 0) << v;
    EXPECT_EQ(v["parent"].asString(), "S0");
    EXPECT_EQ(v["clones"].size(), 0u);
    v = send(id, "--auto S2");
    EXPECT_EQ(result(v), 0) << v;
    EXPECT_EQ(v["parent"].asString(), "S1");
    EXPECT_EQ(JsonExt::toString(v["clones"]), "[\"S0\"]");
    expectCopy(a(), b(), "S1");
    expectCopy(a(), b(), "S2");
    EXPECT_EQ(planOf(a(), id), kNormal);
    v = drive(a(), "progress " + id);
    EXPECT_EQ(v["state"].asInt(), 5) << v;

    // A snapshot B already holds is refused before anything is sent.
    v = send(id, "S1");
    EXPECT_EQ(result(v), 1037) << v;
    EXPECT_EQ(planOf(a(), id), kNormal);
    // A start without its begin is recorded as failed under the last token.
    EXPECT_EQ(result(drive(a(), "start " + id + " S2")), 1023);
    v = drive(a(), "progress " + id);
    EXPECT_EQ(v["state"].asInt(), 2) << v;
    EXPECT_EQ(v["error"].asInt(), 1023) << v;
    EXPECT_EQ(planOf(a(), id), kNormal);
}

TEST_F(ReplicaPeers, StopFromAnotherProcessAndPauseThatResumes) {
    makeSnapshots(a(), 400);
    on(b(),
       "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=16777216 > "
       "/usr/local/kestbtrfsreplica/snapreplica_server.config");
    on(a(),
       "tc qdisc add dev $(awk -F: '/tw[0-9]*:/ {gsub(/ /, \"\", $1); print $1}' "
       "/proc/net/dev) root tbf rate 120mbit burst 256kb latency 100ms");
    const std::string id = createReplica();
    // The interrupting process waits until some of the stream went out.
    const std::string interrupt =
        "( for i in $(seq 1 600); do s=$(" + kDriver + " progress " + id +
        "); case $s in *'\"state\":1'*'\"synced\":'[1-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]*) "
        "break;; esac; sleep 0.1; done; " +
        kDriver + " ACTION " + id + " > /tmp/interrupt.out ) & ";
    auto interrupted = [&](const std::string &action) {
        std::string script = interrupt;
        script.replace(script.find("ACTION"), 6, action);
        const RunResult r = a().sh(script + kDriver + " send " + id + " " + PeerUnits::kAddrB +
                                   " --fork S0; wait; cat /tmp/interrupt.out");
        return r.out;
    };

    std::string out = interrupted("stop");
    EXPECT_NE(out.find("child {\"result\":1040}"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"result\":0}"), std::string::npos) << out;
    Json::Value p = drive(a(), "progress " + id);
    EXPECT_EQ(p["state"].asInt(), 3) << p;
    EXPECT_EQ(planOf(a(), id), kNormal);

    out = interrupted("pause");
    EXPECT_NE(out.find("child {\"result\":1059}"), std::string::npos) << out;
    p = drive(a(), "progress " + id);
    EXPECT_EQ(p["state"].asInt(), 4) << p;
    const std::string pausedToken = drive(a(), "record " + id)["conf"]["token"].asString();
    // The same snapshot again: the peer hands out the paused token and the
    // send continues where it stopped.
    const Json::Value resumed = send(id, "S0");
    EXPECT_EQ(result(resumed), 0) << resumed;
    EXPECT_EQ(drive(a(), "record " + id)["conf"]["token"].asString(), pausedToken);
    expectCopy(a(), b(), "S0");
}

TEST_F(ReplicaPeers, ReconciliationMarksConflictAndPeerDeletion) {
    on(a(), std::string("mkdir -p ") + kSrc);
    const std::string id = createReplica();
    ASSERT_EQ(result(drive(a(), "remote " + id)), 0);
    EXPECT_EQ(planOf(a(), id), kNormal);

    // Both sides sending.
    ASSERT_EQ(result(drive(b(), "role " + id + " sender")), 0);
    Json::Value v = drive(a(), "remote " + id);
    EXPECT_EQ(result(v), 0) << v;
    EXPECT_EQ(v["local"]["plan_status"].asInt(), kConflict);
    EXPECT_EQ(planOf(a(), id), kConflict);
    EXPECT_EQ(result(drive(a(), "precheck " + id)), 1020);
    EXPECT_EQ(result(send(id, "S0")), 1020);
    // B receives again (asked from A).
    ASSERT_EQ(result(drive(a(), "role " + id + " receiver --remote")), 0);
    EXPECT_EQ(drive(b(), "record " + id)["conf"]["direction"].asInt(), 1);
    ASSERT_EQ(result(drive(a(), "remote " + id)), 0);
    EXPECT_EQ(planOf(a(), id), kNormal);

    // B forgets the replica.
    ASSERT_EQ(result(drive(b(), "delete " + id)), 0);
    v = drive(a(), "remote " + id);
    EXPECT_EQ(result(v), 0) << v;
    EXPECT_EQ(v["peer_err"].asInt(), 1036);
    EXPECT_EQ(planOf(a(), id), kRemoteDelete);
    EXPECT_EQ(result(drive(a(), "precheck " + id)), 1020);
}

TEST_F(ReplicaPeers, ExportOnOneUnitImportsIntoThePeersReplica) {
    makeSnapshots(a(), 20);
    const std::string id = createReplica();
    const std::string file = "/volume1/export.bin";
    Json::Value v = drive(a(), "export " + id + " " + file + " - S0 S1");
    ASSERT_EQ(result(v), 0) << v;
    EXPECT_EQ(planOf(a(), id), kNormal);

    // The file reaches B through a directory both units see.
    const std::string carry =
        std::string(TIDEWELL_BUILD_DIR) + "/tests/replica/carry-" + std::to_string(getpid());
    on(a(), "mkdir -p " + carry + " && cp " + file + " " + carry + "/export.bin");
    on(b(), "cp " + carry + "/export.bin /volume1/import.bin && rm -r " + carry);
    // The sending side never imports.
    EXPECT_EQ(result(drive(a(), "import " + id + " " + file + " - " + kSrc + " " + kSrc)), 1033);
    v = drive(b(), "import " + id + " /volume1/import.bin - " + kDst + " " + kDst);
    ASSERT_EQ(result(v), 0) << v;
    EXPECT_EQ(JsonExt::toString(v["imported"]), "[\"S0\",\"S1\"]");
    expectCopy(a(), b(), "S0");
    expectCopy(a(), b(), "S1");
    EXPECT_EQ(planOf(b(), id), kNormal);

    // A worker killed outright failed, whatever it wrote before.
    on(a(), std::string("head -c 300M /dev/urandom > /volume1/share/huge && "
                        "/usr/bin/btrfs -q subvolume snapshot -r /volume1/share ") +
                kSrc + "/S3");
    const RunResult killed =
        a().sh(kDriver + " export " + id +
               " /volume1/huge.bin - S3 > /tmp/export.out & d=$!; "
               "w=; while [ -z \"$w\" ] && kill -0 $d 2>/dev/null; do "
               "for c in $(cat /proc/$d/task/$d/children 2>/dev/null); do "
               "[ \"$(cat /proc/$c/comm 2>/dev/null)\" = replica_driver ] && w=$c; done; done; "
               "kill -9 $w; wait $d; cat /tmp/export.out");
    v = Json::Value();
    ASSERT_TRUE(JsonExt::fromString(trimmed(killed.out), v)) << killed.out;
    EXPECT_EQ(result(v), 1059) << v;
    EXPECT_NE(a().syslog().find("sending process exit abnormaly. exitcode:(9)"), std::string::npos);
    EXPECT_EQ(planOf(a(), id), kNormal);
}

TEST_F(ReplicaPeers, ReceivePortLegacyPeerAndLocalReplica) {
    // B's daemon is started through B's plug-in; A's own answers A's node id.
    EXPECT_EQ(result(drive(
                  a(), "validate-connect " + units_.credB() + " " + PeerUnits::kAddrB + " 5566")),
              0);
    on(a(),
       "/var/packages/Tidewell/target/bin/webapi-run --api KEST.Btrfs.Replica --version 1 "
       "--method start_recv_server");
    EXPECT_EQ(result(drive(
                  a(), "validate-connect " + units_.credB() + " " + PeerUnits::kAddrA + " 5566")),
              1052);

    // A peer below build 7146 is asked through the share replica API.
    on(b(),
       "mkdir -p /usr/kest/etc/osapi && echo '{\"version\": \"6.1\", \"build\": 7145}' > "
       "/usr/kest/etc/osapi/system.conf");
    on(a(), std::string("mkdir -p ") + kSrc);
    const std::string legacy = createReplica();
    const bool sharePlugin =
        b().sh("test -e /var/packages/Tidewell/target/webapi/KEST.Replica.Share.api").status == 0;
    if (!sharePlugin) {
        EXPECT_EQ(result(drive(a(), "remote " + legacy)), 1014);
        EXPECT_NE(a().syslog().find("getGetAPI failed, err: 102,  replicaID: (" + legacy + ")"),
                  std::string::npos)
            << a().syslog();
    }

    // A local replica: no peer record, a send over this unit's own daemon.
    makeSnapshots(a(), 8);
    on(a(), "mkdir -p /volume1/local");
    Json::Value v =
        drive(a(), std::string("create --local ") + kSrc + " /volume1/local " + units_.nodeA());
    ASSERT_EQ(result(v), 0) << v;
    const std::string id = v["replica_id"].asString();
    EXPECT_EQ(drive(a(), "record " + id)["conf"]["direction"].asInt(), 4);
    EXPECT_EQ(result(drive(b(), "record " + id)), 1006);
    v = drive(a(), "send " + id + " 127.0.0.1 --auto S0");
    EXPECT_EQ(result(v), 0) << v;
    v = drive(a(), "send " + id + " 127.0.0.1 --auto S1");
    EXPECT_EQ(result(v), 0) << v;
    EXPECT_EQ(v["parent"].asString(), "S0");
    EXPECT_EQ(sums(a(), std::string(kSrc) + "/S1"), sums(a(), "/volume1/local/S1"));
    EXPECT_EQ(result(drive(a(), "role " + id + " sender")), 1057);
}

// A peer with its stored session, as an attacker would use it: a record of
// B's over a volume's root or a live share, then "delete_subvol" of the
// share; a record over B's share snapshots, then "delete_subvol" of a locked
// snapshot; receive tokens for a volume's root or a live share. B refuses
// all of it and keeps its data. And someone on the path who answers B's
// receive port with a certificate of its own gets nothing of a TLS send.
TEST_F(ReplicaPeers, NeitherAPeerNorThePathReachesBeyondItsRole) {
    on(b(), "kest-storage share-create data volume1 && echo precious > /volume1/data/file");
    makeSnapshots(a(), 1);
    const std::string id = createReplica();
    ASSERT_EQ(result(send(id, "--auto S0")), 0);
    on(b(), std::string(RECV_TEST_UNIT_TOOL) + " share-lock recv S0 raise");

    auto asPeer = [&](const std::string &method, const std::string &params) {
        const RunResult r = a().exec(
            {kNodeDriver, "send", units_.nodeB(), "KEST.Btrfs.Replica", "1", method, params});
        Json::Value v;
        EXPECT_TRUE(JsonExt::fromString(trimmed(r.out), v)) << r.out;
        const Json::Value &resp = v["resp"];
        if (resp["success"].isBool() && resp["success"].asBool()) return 0;
        return resp["error"]["code"].isInt() ? resp["error"]["code"].asInt() : -1;
    };
    struct Attack {
        const char *src, *id, *victim;
        int create, remove;
    } attacks[] = {
        {"/volume1", "a1a1a1a1-0000-4000-8000-000000000001", "data", 1001, 1043},
        {"/volume1/@sharesnap/recv", "a1a1a1a1-0000-4000-8000-000000000002", "S0", 0, 1044},
    };
    for (const Attack &at : attacks) {
        SCOPED_TRACE(at.src);
        EXPECT_EQ(
            asPeer("create", std::string(R"({"src_path":")") + at.src +
                                 R"(","dst_path":"/volume1/x","dstnodeid":")" + units_.nodeA() +
                                 R"(","additional":{},"replica_id":")" + at.id + "\"}"),
            at.create);
        EXPECT_EQ(asPeer("delete_subvol", std::string(R"({"replica_id":")") + at.id +
                                              R"(","snapshots":")" + at.victim + "\"}"),
                  at.remove);
    }
    // The same through the replica's own record.
    EXPECT_EQ(asPeer("delete_subvol", R"({"replica_id":")" + id + R"(","snapshots":"S0"})"), 1044);
    on(b(), std::string("test \"$(cat /volume1/data/file)\" = precious && "
                        "/usr/bin/btrfs subvolume show ") +
                kDst + "/S0 >/dev/null");

    // A receive token is issued only for a snapshot directory of B's that a
    // replica of A's receives into.
    struct Token {
        std::string path;
        int code;
    } tokens[] = {{"/volume1", 1001},
                  {"/volume1/data", 1001},
                  {"/volume1/@sharesnap/data", 1036},
                  {"/volume1/@volumesnap", 1036},
                  {kDst, 0}};
    for (const Token &t : tokens)
        EXPECT_EQ(asPeer("receive", R"({"recv_path":")" + t.path + "\"}"), t.code) << t.path;

    // An impostor on B's address with another certificate: the TLS send
    // stops at the handshake, before the token or a byte of data.
    const std::string capture = "/tmp/impostor.cmds";
    on(b(),
       "cd /tmp && openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=not-b -days 1 "
       "-keyout impostor.key -out impostor.pem 2>/dev/null\n"
       "setsid /usr/bin/python3 " +
           std::string(IMPOSTOR_RECEIVER_SCRIPT) + " 5577 impostor.pem impostor.key " + capture +
           " >/dev/null 2>&1 </dev/null &\n"
           "for i in $(seq 1 100); do ss -ltn | grep -q ':5577 ' && exit 0; sleep 0.1; "
           "done; exit 1");
    const Json::Value v = send(id, "--port 5577 --tls --auto S1");
    EXPECT_NE(result(v), 0) << v;
    EXPECT_EQ(on(b(), "cat " + capture + " 2>/dev/null || true"), "8805\n8804\n")
        << "commands past the handshake";
}

// Sixty idle connections from one address of a third unit, each opened
// again as soon as B closes it, hold none of the room A's sends need: every
// send ends done while the flood runs, the flood's address holds only its
// share of B's sessions, and B closes its connections at their deadline.
TEST_F(ReplicaPeers, IdleConnectionsOfOneAddressHoldNoRoomFromSends) {
    Unit flooder("replica-flood");
    ASSERT_TRUE(flooder.ok());
    ASSERT_TRUE(Unit::join(b(), flooder, "10.78.0.1", "10.78.0.2"));
    makeSnapshots(a(), 20);
    const std::string id = createReplica();
    // B's plug-in starts its receive daemon with the first send.
    ASSERT_EQ(result(send(id, "--auto S0")), 0);

    flooder.sh(std::string(RECV_TEST_CLIENT) +
               " 10.78.0.1 5566 idle=60:75 >/tmp/flood.out 2>&1 </dev/null &");
    // B takes the flood's connections as its listen queue lets them in (the
    // handshakes it had to drop come again, a few seconds apart); the flood
    // holds more of them than B ever served at once.
    const std::string flood = "ss -Htnp state established '( sport = :5566 and dst 10.78.0.2 )'";
    ASSERT_EQ(b().sh("for i in $(seq 1200); do [ $(" + flood +
                     " | wc -l) -ge 40 ] && exit 0; sleep 0.05; done; exit 1")
                  .status,
              0)
        << b().sh(flood).out;
    for (const std::string snap : {"S1", "S2"}) {
        const Json::Value v = send(id, "--tls --auto " + snap);
        EXPECT_EQ(result(v), 0) << v;
        expectCopy(a(), b(), snap);
    }
    EXPECT_EQ(drive(a(), "progress " + id)["state"].asInt(), 5);
    // Beside the daemon, which holds the waiting ones, at most four
    // processes serve the flood's address.
    const std::string daemon = trimmed(on(b(), "cat /run/kestbtrfsreplicad.pid"));
    EXPECT_LE(std::stoi(on(b(), flood + " | grep -o 'pid=[0-9]*' | sort -u | grep -vcx pid=" +
                                    daemon + " || true")),
              4);

    // B closed every one of them at its deadline at least once, and the
    // flood opened them again.
    const RunResult done = flooder.sh(
        "for i in $(seq 900); do grep -q '^idle' /tmp/flood.out && break; sleep 0.1; done; "
        "cat /tmp/flood.out");
    long opened = 0, closed = 0;
    ASSERT_EQ(sscanf(done.out.c_str(), "idle opened %ld closed %ld", &opened, &closed), 2)
        << done.out;
    EXPECT_GE(closed, 60);
    EXPECT_LE(opened, 60 + closed);
}

// A setting of B's receive server.
void receiverConfig(const Unit &unit, const std::string &key, const std::string &value) {
    const std::string file = "/usr/local/kestbtrfsreplica/snapreplica_server.config";
    on(unit, "mkdir -p /usr/local/kestbtrfsreplica && touch " + file + " && sed -i '/^" + key +
                 "=/d' " + file + " && echo '" + key + "=" + value + "' >> " + file);
}

// The lines B's receive daemon logged so far.
std::vector<std::string> daemonLines(const Unit &unit) {
    std::vector<std::string> out;
    std::istringstream lines(unit.syslog());
    std::string line;
    while (std::getline(lines, line))
        if (line.find("kestbtrfsreplicad") != std::string::npos) out.push_back(line);
    return out;
}

// Idle connections from a hundred addresses of a third unit, two each and
// each opened again as soon as B closes it, hold no sender back: a send
// that speaks first takes the place of a silent stranger's session, and its
// time to show a token counts from its session, so every sync ends done in
// seconds, although strangers' sessions would hold their places for 30 s.
// With short deadlines the same flood makes B close thousands of
// connections, and its log takes one line per kind and a counted line per
// interval.
TEST_F(ReplicaPeers, IdleConnectionsFromManyAddressesHoldNoSenderBackNorFillTheLog) {
    Unit flooder("replica-many");
    ASSERT_TRUE(flooder.ok());
    ASSERT_TRUE(Unit::join(b(), flooder, "10.78.0.1", "10.78.0.2"));
    makeSnapshots(a(), 4);
    const std::string id = createReplica();
    ASSERT_EQ(result(send(id, "--auto S0")), 0);
    receiverConfig(b(), "receiver_idle_timeout", "30");

    std::string script =
        "dev=$(ip -o -4 addr show | awk '$4 == \"10.78.0.2/24\" {print $2}')\n"
        "sources=\n"
        "for i in $(seq 11 110); do ip addr add 10.78.0.$i/24 dev $dev || exit 1; "
        "sources=\"$sources 10.78.0.$i\"; done\n"
        "setsid /usr/bin/python3 " +
        std::string(RECEIVE_FLOOD_SCRIPT) +
        " 10.78.0.1 5566 2 75 $sources >/tmp/flood.json 2>&1 </dev/null &\n";
    ASSERT_EQ(flooder.sh(script).status, 0);
    ASSERT_TRUE(floodReachesB("10\\.78\\.0\\.[0-9]+", 150))
        << flooder.sh("cat /tmp/flood.json").out;
    expectSendsThroughTheFlood(id);

    // Deadlines of seconds: B closes the flood's connections as fast as it
    // opens them.
    receiverConfig(b(), "receiver_idle_timeout", "1");
    receiverConfig(b(), "receiver_wait_timeout", "2");
    receiverConfig(b(), "receiver_notice_interval", "5");
    const size_t linesBefore = daemonLines(b()).size();
    const RunResult report = flooder.sh(
        "for i in $(seq 900); do [ -s /tmp/flood.json ] && break; sleep 0.1; done; "
        "cat /tmp/flood.json");
    Json::Value flooded;
    ASSERT_TRUE(JsonExt::fromString(report.out, flooded)) << report.out;
    EXPECT_GE(flooded["closed"].asInt(), 1000) << flooded;
    const std::vector<std::string> lines = daemonLines(b());
    std::string added;
    int counted = 0;
    for (size_t i = linesBefore; i < lines.size(); ++i) {
        added += lines[i] + "\n";
        const size_t more = lines[i].find(" more ");
        if (more != std::string::npos) {
            const size_t number = lines[i].rfind(' ', more - 1) + 1;
            counted += std::stoi(lines[i].substr(number, more - number));
        }
    }
    // At most four kinds, a first line and a counted line per interval each.
    EXPECT_LE(lines.size() - linesBefore, 100u) << added;
    EXPECT_GE(counted, 500) << added;
}

// Flooder addresses beyond the link's /24: count of them in 10.78.1.0/24
// and 10.78.2.0/24, on the flooder's side of its link to B, and the routes
// B takes to them through that link. The addresses, space-separated.
std::string manyAddresses(const Unit &flooder, const Unit &b, int perNet) {
    const std::string dev = "dev=$(ip -o -4 addr show | awk '$4 == \"%s\" {print $2}')\n";
    char mine[128], theirs[128];
    snprintf(mine, sizeof mine, dev.c_str(), "10.78.0.2/24");
    snprintf(theirs, sizeof theirs, dev.c_str(), "10.78.0.1/24");
    std::string sources;
    for (int net = 1; net <= 2; ++net)
        for (int i = 1; i <= perNet; ++i)
            sources += " 10.78." + std::to_string(net) + "." + std::to_string(i);
    on(flooder, std::string(mine) + "for s in" + sources + "; do ip addr add $s/32 dev $dev; done");
    on(b, std::string(theirs) +
              "ip route add 10.78.1.0/24 dev $dev && ip route add 10.78.2.0/24 dev $dev");
    return sources;
}

// The JSON line a flood that ran in the background left in file.
Json::Value floodReport(const Unit &flooder, const std::string &file) {
    const RunResult r = flooder.sh("for i in $(seq 1200); do [ -s " + file +
                                   " ] && break; sleep 0.1; done; cat " + file);
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(r.out, v)) << file << ": " << r.out;
    return v;
}

std::string floodCommand(const std::string &mode, int count, int seconds,
                         const std::string &sources, const std::string &out) {
    return "setsid /usr/bin/python3 " + std::string(RECEIVE_FLOOD_SCRIPT) + " --mode=" + mode +
           " 10.78.0.1 5566 " + std::to_string(count) + " " + std::to_string(seconds) + " " +
           sources + " >" + out + " 2>&1 </dev/null &\n";
}

// Strangers that speak count for nothing against a sender whose address was
// issued its token through B's web API: 320 addresses, each holding a
// connection that sent VERSION and then idles (more than B's sessions and
// waiting list together), hold no sync back. Then floods of strangers that
// speak and end (a random TOKEN, an unknown command, a reset at once), from
// one address and from the 320, grow B's log by a bounded number of lines:
// such sessions log nothing themselves, and the daemon counts how they end.
TEST_F(ReplicaPeers, SpeakingStrangersFromManyAddressesHoldNoSenderBackNorFillTheLog) {
    Unit flooder("replica-speak");
    ASSERT_TRUE(flooder.ok());
    ASSERT_TRUE(Unit::join(b(), flooder, "10.78.0.1", "10.78.0.2"));
    makeSnapshots(a(), 4);
    const std::string id = createReplica();
    ASSERT_EQ(result(send(id, "--auto S0")), 0);
    const std::string sources = manyAddresses(flooder, b(), 160);

    on(flooder, floodCommand("version", 1, 45, sources, "/tmp/version.json"));
    // Well beyond B's 32 sessions: the listen queue drops part of a burst,
    // and the flood finds and reopens those connections only as its
    // keep-alive probes fail, so B may see only about 200 at a time (the
    // room's choice when it is full is shown by RecvRoom's table).
    ASSERT_TRUE(floodReachesB("10\\.78\\.[12]\\.[0-9]+", 150))
        << flooder.sh("cat /tmp/version.json").out;
    expectSendsThroughTheFlood(id);
    EXPECT_GE(floodReport(flooder, "/tmp/version.json")["held"].asInt(), 300);

    receiverConfig(b(), "receiver_notice_interval", "5");
    const size_t linesBefore = daemonLines(b()).size();
    std::string floods;
    for (const std::string mode : {"token", "unknown", "reset"}) {
        floods += floodCommand(mode, 8, 20, "10.78.0.2", "/tmp/one-" + mode + ".json");
        floods += floodCommand(mode, 1, 20, sources, "/tmp/many-" + mode + ".json");
    }
    on(flooder, floods);
    long opened = 0;
    for (const std::string mode : {"token", "unknown", "reset"})
        for (const std::string from : {"one", "many"})
            opened += floodReport(flooder, "/tmp/" + from + "-" + mode + ".json")["opened"].asInt();
    // The last counted lines are written at the end of their interval.
    sleep(6);
    const std::vector<std::string> lines = daemonLines(b());
    std::string added;
    for (size_t i = linesBefore; i < lines.size(); ++i) added += lines[i] + "\n";
    EXPECT_GE(opened, 1000);
    // A first line and a counted line per five seconds for each kind of
    // end, of cut-off and of close: a few dozen for thousands of connections.
    EXPECT_LE(lines.size() - linesBefore, 150u) << opened << " connections\n" << added;
}

// A sender on a slow, lossy link makes its web API calls between its
// connect and its token for tens of seconds. Imitated here: connections from
// A's address that wait 40 s before their token, with a real token B issued
// to A. The first that came after the token's hand-out is served; a second
// from A (one token: one sender) is cut off at B's short clock, as are
// strangers from an address without a token, silent or speaking. So is a
// connection from A's address that came before the sender's own request of
// its token, although a token was handed to A before it came: the sender's
// request hands it out anew.
TEST_F(ReplicaPeers, AnExpectedSenderSlowToShowItsTokenIsServedAStrangerIsNot) {
    makeSnapshots(a(), 1);
    const std::string id = createReplica();
    // B's plug-in starts its receive daemon with the first send.
    ASSERT_EQ(result(send(id, "--auto S0")), 0);
    const std::string stranger = "10.77.0.21";
    on(a(), "dev=$(ip -o -4 addr show | awk '$4 == \"" + std::string(PeerUnits::kAddrA) +
                "/24\" {print $2}')\nip addr add " + stranger + "/24 dev $dev");
    auto slow = [&](const std::string &options, const std::string &source, int count,
                    const std::string &token, const std::string &out) {
        return "setsid /usr/bin/python3 " + std::string(SLOW_SENDER_SCRIPT) + " " + options + " " +
               PeerUnits::kAddrB + " 5566 " + source + " " + std::to_string(count) + " 40 " +
               token + " >" + out + " 2>&1 </dev/null &\n";
    };
    auto issue = [&]() {
        const RunResult r =
            a().exec({kNodeDriver, "send", units_.nodeB(), "KEST.Btrfs.Replica", "1", "receive",
                      std::string(R"({"recv_path":")") + kDst + "\"}"});
        Json::Value v;
        EXPECT_TRUE(JsonExt::fromString(trimmed(r.out), v)) << r.out;
        return v["resp"]["data"]["token"].asString();
    };
    // A token handed to A (an earlier attempt of the sender), then a
    // connection from A's address that is not the sender.
    const std::string first = issue();
    ASSERT_FALSE(first.empty());
    on(a(), slow("", PeerUnits::kAddrA, 1, "", "/tmp/early.json"));
    sleep(3);
    const std::string token = issue();
    ASSERT_EQ(token, first) << "handed out anew";
    on(a(), slow("", PeerUnits::kAddrA, 2, token, "/tmp/expected.json") +
                slow("", stranger, 1, "", "/tmp/silent.json") +
                slow("--speak", stranger, 1, "", "/tmp/speaking.json"));
    auto report = [&](const std::string &file) {
        const RunResult r = a().sh("for i in $(seq 900); do [ -s " + file +
                                   " ] && break; sleep 0.1; done; cat " + file);
        Json::Value v;
        EXPECT_TRUE(JsonExt::fromString(r.out, v)) << file << ": " << r.out;
        return v;
    };
    // Cut off within B's 10 s and a few seconds more.
    auto cutInTime = [](const Json::Value &conn) {
        return conn["closed_after"].isNumeric() && conn["closed_after"].asDouble() <= 15.0;
    };
    const Json::Value expected = report("/tmp/expected.json");
    ASSERT_EQ(expected.size(), 2u) << expected;
    EXPECT_EQ(expected[0]["token"], 0) << "the expected sender, 40 s after its connect";
    EXPECT_EQ(expected[0]["end"], 0) << expected;
    EXPECT_TRUE(cutInTime(expected[1])) << "one token, one sender: " << expected;
    for (const std::string file : {"/tmp/early.json", "/tmp/silent.json", "/tmp/speaking.json"}) {
        const Json::Value v = report(file);
        ASSERT_EQ(v.size(), 1u) << file << ": " << v;
        EXPECT_TRUE(cutInTime(v[0])) << file << ": " << v;
    }
}

}  // namespace
