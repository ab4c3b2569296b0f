// The abstract replica between two units joined by veth, each serving its
// web API host with the replica plug-in, through the test replica type:
// sends in workers with the progress a caller sees, the type's hooks around
// them, a pause and its resume, begin failures, deletion during a send, and
// export on one unit imported into the peer's replica.
#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_units.h"
#include "support/wait_for.h"

namespace {

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;
using TidewellTest::waitFor;

const std::string kDriver = REPLICA_BASE_DRIVER;
const std::string kEngineDriver = ENGINE_DRIVER;
const char kSrc[] = "/volume1/snaps";            // A's snapshots
const char kDst[] = "/volume1/@sharesnap/recv";  // B's copies: a share's snapshots
const int kNormal = 1;
const std::string kPort = "5566";

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

Json::Value lastJson(const std::string &out) {
    std::istringstream lines(out);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '{') last = line;
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(last, v)) << out;
    return v;
}

Json::Value drive(const Unit &unit, const std::string &args) {
    return lastJson(unit.sh(kDriver + " " + args).out);
}

// A command that leaves a worker behind: the worker must not hold the
// output the test waits on.
Json::Value driveDetached(const Unit &unit, const std::string &args) {
    return lastJson(
        unit.sh(kDriver + " " + args + " > /tmp/detached.out 2>&1; cat /tmp/detached.out").out);
}

int result(const Json::Value &v) { return v["result"].isInt() ? v["result"].asInt() : -1; }

std::string sums(const Unit &unit, const std::string &path) {
    return on(unit, "cd " + path + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum");
}

bool exists(const Unit &unit, const std::string &path) {
    return unit.sh("test -e " + path).status == 0;
}

void expectCopy(const Unit &a, const Unit &b, const std::string &name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sums(a, std::string(kSrc) + "/" + name), sums(b, std::string(kDst) + "/" + name));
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

// Limits A's side of the link, so that a send is seen running.
void slowLink(const Unit &a, const std::string &rate) {
    on(a,
       "tc qdisc add dev $(awk -F: '/tw[0-9]*:/ {gsub(/ /, \"\", $1); print $1}' "
       "/proc/net/dev) root tbf rate " +
           rate + " burst 256kb latency 100ms");
}

// Bytes A has sent over the link so far.
long long sentBytes(const Unit &a) {
    return std::stoll(on(a,
                         "cat /sys/class/net/$(awk -F: '/tw[0-9]*:/ {gsub(/ /, \"\", $1); "
                         "print $1}' /proc/net/dev)/statistics/tx_bytes"));
}

// The hooks journalled on a unit (of the given name, when not empty).
std::vector<Json::Value> journal(const Unit &unit, const std::string &hook = "") {
    std::vector<Json::Value> entries;
    const Json::Value all = drive(unit, "journal");
    for (const Json::Value &e : all["journal"])
        if (hook.empty() || e["hook"].asString() == hook) entries.push_back(e);
    return entries;
}

void settings(const Unit &unit, const std::string &json) {
    ASSERT_EQ(result(drive(unit, "settings '" + json + "'")), 0);
}

Json::Value record(const Unit &unit, const std::string &id) {
    return drive(unit, "record " + id)["record"];
}

class ReplicaBasePeers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUp(why)) << why;
        on(b(), std::string("kest-storage share-create recv volume1 && mkdir -p ") + kDst);
    }

    // The logs of both units tell why a step failed.
    void TearDown() override {
        if (HasFailure())
            std::cout << a().sh("cat /tmp/test-replica/journal").out << "-- B --\n"
                      << b().sh("cat /tmp/test-replica/journal").out << "-- syslog of A --\n"
                      << a().syslog() << "-- syslog of B --\n"
                      << b().syslog();
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    std::string createReplica(const std::string &dst = kDst) {
        Json::Value v =
            drive(a(), std::string("create ") + kSrc + " " + dst + " " + units_.nodeB());
        EXPECT_EQ(result(v), 0) << v;
        return v["replica_id"].asString();
    }

    Json::Value send(const std::string &id, const std::string &snapshot,
                     const std::string &extra = "") {
        return driveDetached(a(), "send " + id + " " + PeerUnits::kAddrB + " " + kPort + " " +
                                      snapshot + " " + extra);
    }

    // Whether the send of replica id streams within a minute; p its progress.
    testing::AssertionResult streaming(const std::string &id, Json::Value &p) {
        return waitFor("the stream of " + id + " to flow", std::chrono::minutes(1),
                       [&](std::string &saw) {
                           p = drive(a(), "progress " + id);
                           saw = JsonExt::toString(p);
                           return p["raw"].asInt() == 1 && p["synced"].asUInt64() > 0;
                       });
    }

    // Sends and waits for the end as a caller polling every 300 ms.
    Json::Value sendAndWait(const std::string &id, const std::string &snapshot,
                            const std::string &extra = "") {
        const Json::Value begun = send(id, snapshot, extra);
        EXPECT_EQ(result(begun), 0) << begun;
        return drive(a(), "wait " + id);
    }

    PeerUnits units_{"replica-base", {"2G"}, {"2G"}};
};

TEST_F(ReplicaBasePeers, SendsInTurnAreFinishedOnlyOnceTheirWorkersRecordedTheEnd) {
    makeSnapshots(a(), 60);
    const std::string id = createReplica();
    // The post action of S0 takes a while after the transfer is complete.
    settings(a(), R"({"delay": {"askRecvPostAction": 10}})");
    Json::Value end = sendAndWait(id, "S0");
    EXPECT_EQ(end["state"].asInt(), 5) << end;
    EXPECT_EQ(end["error"].asInt(), 0);
    // The status file said finished (5) while the worker was still at work:
    // the caller saw running (1), then finished.
    const std::string seen = JsonExt::toString(end["seen"]);
    EXPECT_NE(seen.find("51,55]"), std::string::npos) << seen;
    settings(a(), "{}");
    end = sendAndWait(id, "S1");
    EXPECT_EQ(end["state"].asInt(), 5) << end;
    end = sendAndWait(id, "S2", "--ssl");
    EXPECT_EQ(end["state"].asInt(), 5) << end;
    for (const char *s : {"S0", "S1", "S2"}) expectCopy(a(), b(), s);
    EXPECT_EQ(record(a(), id)["plan_status"].asInt(), kNormal);

    // The hooks saw each snapshot and the caller's info; the peer's record
    // was validated before each send.
    std::vector<std::string> posted;
    for (const Json::Value &e : journal(a(), "askRecvPostAction")) {
        posted.push_back(e["args"][0].asString());
        EXPECT_EQ(e["args"][1]["tag"].asString(), "sent");
    }
    EXPECT_EQ(posted, (std::vector<std::string>{"S0", "S1", "S2"}));
    EXPECT_EQ(journal(a(), "getRemoteSnapMeta").size(), 3u);
    const std::vector<Json::Value> validated = journal(a(), "validateReplica");
    ASSERT_FALSE(validated.empty());
    EXPECT_EQ(validated[0]["args"][1]["src_path"].asString(), kDst);
    EXPECT_EQ(validated[0]["args"][1]["direction"].asInt(), 1);

    // A snapshot the peer already holds.
    EXPECT_EQ(result(send(id, "S1")), 2006);
    Json::Value remote = drive(a(), "get-remote " + id);
    EXPECT_EQ(result(remote), 0) << remote;
    EXPECT_EQ(remote["record"]["replica_id"].asString(), id);
    EXPECT_EQ(remote["record"]["direction"].asInt(), 2);
}

TEST_F(ReplicaBasePeers, AFailedPostActionTakesTheSnapshotBackAndBeginFailuresAreTold) {
    makeSnapshots(a(), 20);
    const std::string id = createReplica();
    for (int code : {7, 1054}) {
        SCOPED_TRACE(code);
        settings(a(), R"({"fail": {"askRecvPostAction": )" + std::to_string(code) + "}}");
        const Json::Value end = sendAndWait(id, "S0");
        EXPECT_EQ(end["state"].asInt(), 2) << end;
        EXPECT_EQ(end["error"].asInt(), code == 1054 ? 1054 : 2025);
        EXPECT_FALSE(exists(b(), std::string(kDst) + "/S0"));
        EXPECT_EQ(record(a(), id)["plan_status"].asInt(), kNormal);
    }
    settings(a(), "{}");

    // The type refuses: its code, nothing begun.
    settings(a(), R"({"fail": {"askRecvPreAction": 42}})");
    EXPECT_EQ(result(send(id, "S0")), 42);
    settings(a(), R"({"fail": {"validateReplica": 43}})");
    EXPECT_EQ(result(send(id, "S0")), 2015);
    settings(a(), "{}");
    EXPECT_EQ(result(send(id, "none")), 2005);
    const Json::Value end = sendAndWait(id, "S0");
    EXPECT_EQ(end["state"].asInt(), 5) << end;
    expectCopy(a(), b(), "S0");

    // No receive daemon on that port: the peer unreachable. (Last: the
    // token it was issued keeps the destination busy for a while.)
    const Json::Value v = driveDetached(a(), "send " + id + " " + PeerUnits::kAddrB + " 5567 S1");
    EXPECT_EQ(result(v), 2028) << v;
    EXPECT_EQ(record(a(), id)["plan_status"].asInt(), kNormal);

    // B's web API out of reach: the send says so (a lost link, not a record
    // it could not read).
    PeerUnits::stopHost(b());
    EXPECT_EQ(result(send(id, "S1")), 1054);
    EXPECT_EQ(record(a(), id)["plan_status"].asInt(), kNormal);
}

TEST_F(ReplicaBasePeers, APausedSendResumesFromALongLivedCallerAndDeleteStopsASend) {
    makeSnapshots(a(), 320);
    on(b(),
       "mkdir -p /usr/local/kestbtrfsreplica && echo backup_snap_trigger_size=16777216 > "
       "/usr/local/kestbtrfsreplica/snapreplica_server.config");
    // Slow enough that, on a loaded machine, the other replica's request
    // below reaches the destination well before the send ends.
    slowLink(a(), "40mbit");
    const std::string id = createReplica();
    const std::string second = createReplica();  // the same destination

    // The caller stays alive after its send began, as a service would.
    on(a(), kDriver + " send " + id + " " + PeerUnits::kAddrB + " " + kPort +
                " S0 --linger > /tmp/send.out 2>&1 &");
    // Once the stream flows, the destination is busy for another replica.
    Json::Value p;
    ASSERT_TRUE(streaming(id, p));
    EXPECT_EQ(result(send(second, "S1")), 2019);
    // Half of the stream out, then pause.
    ASSERT_TRUE(waitFor("half of the stream out", std::chrono::minutes(3), [&](std::string &saw) {
        p = drive(a(), "progress " + id);
        saw = JsonExt::toString(p);
        return p["raw"].asInt() == 1 && p["total"].asUInt64() > 0 &&
               p["synced"].asUInt64() * 2 >= p["total"].asUInt64();
    }));
    const unsigned long long total = p["total"].asUInt64();
    ASSERT_EQ(result(drive(a(), "pause " + id)), 0);
    Json::Value end = drive(a(), "wait " + id);
    EXPECT_EQ(end["state"].asInt(), 4) << end;

    // The same snapshot again, from another process while the first caller
    // still lives: the receiver saw the end of the paused session.
    const long long before = sentBytes(a());
    end = sendAndWait(id, "S0");
    EXPECT_EQ(end["state"].asInt(), 5) << end;
    const long long moved = sentBytes(a()) - before;
    EXPECT_LT(static_cast<double>(moved), 0.7 * static_cast<double>(total))
        << "moved " << moved << " of " << total;
    expectCopy(a(), b(), "S0");

    // A send running when its replica is deleted is stopped first.
    on(b(), "kest-storage share-create recv3 volume1 && mkdir -p /volume1/@sharesnap/recv3");
    const std::string third = createReplica("/volume1/@sharesnap/recv3");
    ASSERT_EQ(result(send(third, "S0")), 0);
    ASSERT_TRUE(streaming(third, p));
    EXPECT_EQ(result(drive(a(), "delete " + third)), 0);
    EXPECT_EQ(record(a(), third)["src_path"].asString(), "");
    // The worker ended: no send process of that token remains.
    EXPECT_TRUE(TidewellTest::waitInUnit(a(), "the send process's end", 30,
                                         "! pgrep -f '[b]trfs send' >/dev/null",
                                         "pgrep -af '[b]trfs send'"));
}

TEST_F(ReplicaBasePeers, ExportOnOneUnitImportsIntoThePeersReplicaWithItsMetadata) {
    makeSnapshots(a(), 20);
    const std::string id = createReplica();
    Json::Value v = driveDetached(a(), "export " + id + " /volume1/export.bin S0 S1");
    ASSERT_EQ(result(v), 0) << v;
    Json::Value end = drive(a(), "wait " + id);
    EXPECT_EQ(end["state"].asInt(), 5) << end;
    // One metadata file for both snapshots, removed by the worker at the end.
    const std::vector<Json::Value> metas = journal(a(), "getExportSnapMetaFilePath");
    ASSERT_EQ(metas.size(), 2u);
    EXPECT_EQ(metas[1]["args"][2].asString(), "/tmp/test-replica/export.meta");
    const std::vector<Json::Value> cleaned = journal(a(), "cleanMetaFile");
    ASSERT_FALSE(cleaned.empty());
    EXPECT_EQ(cleaned.back()["args"][0].asString(), "/tmp/test-replica/export.meta");
    EXPECT_FALSE(exists(a(), "/tmp/test-replica/export.meta"));

    const std::string carry =
        std::string(TIDEWELL_BUILD_DIR) + "/tests/replica/carry-base-" + std::to_string(getpid());
    auto carryToB = [&](const std::string &name) {
        on(a(), "mkdir -p " + carry + " && cp /volume1/" + name + " " + carry + "/" + name);
        on(b(), "cp " + carry + "/" + name + " /volume1/" + name + " && rm -r " + carry);
    };
    carryToB("export.bin");
    v = driveDetached(b(), "import " + id + " /volume1/export.bin");
    ASSERT_EQ(result(v), 0) << v;
    EXPECT_EQ(JsonExt::toString(v["snapshots"]), "[\"S0\",\"S1\"]");
    end = drive(b(), "wait " + id);
    EXPECT_EQ(end["state"].asInt(), 5) << end;
    const std::vector<Json::Value> posts = journal(b(), "importPostAction");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(JsonExt::toString(posts[0]["args"][1]), "[\"S0\",\"S1\"]");
    EXPECT_EQ(
        JsonExt::toString(posts[0]["args"][2]),
        "[{\"origin\":\"S0\",\"tag\":\"exported\"},{\"origin\":\"S1\",\"tag\":\"exported\"}]");
    expectCopy(a(), b(), "S0");
    expectCopy(a(), b(), "S1");
    // Common to both sides: the next send builds on them.
    const Json::Value base = lastJson(a().sh(kEngineDriver + " base " + id).out);
    EXPECT_EQ(base["parent"].asString(), "S1") << base;

    // A snapshot exported with an empty metadata section leaves none in the
    // import's file: the import fails at the end, and its receive directory
    // goes.
    settings(a(), R"({"empty_meta": ["S2"]})");
    ASSERT_EQ(result(driveDetached(a(), "export " + id + " /volume1/export2.bin S2")), 0);
    end = drive(a(), "wait " + id);
    ASSERT_EQ(end["state"].asInt(), 5) << end;
    carryToB("export2.bin");
    ASSERT_EQ(result(driveDetached(b(), "import " + id + " /volume1/export2.bin")), 0);
    end = drive(b(), "wait " + id);
    EXPECT_EQ(end["state"].asInt(), 2) << end;
    EXPECT_EQ(end["error"].asInt(), 2099);
    EXPECT_EQ(journal(b(), "importPostAction").size(), 1u);
    EXPECT_EQ(trimmed(on(b(), "ls -A /volume1/@sharesnap_receiving 2>/dev/null || true")), "");
    EXPECT_FALSE(exists(b(), "/tmp/test-replica/import.meta"));
}

}  // namespace
