// The share-size estimate between two units joined by veth: A estimates
// against what B holds (snapshots sent with a stock send and receive).
#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <string>

#include "support/peer_units.h"

namespace {

using TidewellTest::PeerUnits;
using TidewellTest::Unit;

const std::string kDriver =
    std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/share_size_driver";
const std::string kRecord =
    std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/share_replica_driver";
const std::string kId = "5a1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
const std::string kId2 = "6b1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

std::string on(const Unit &unit, const std::string &script) {
    const TidewellTest::RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

Json::Value lastJson(const std::string &text, const std::string &what) {
    std::istringstream lines(text);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '{') last = line;
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(last, v)) << what << "\n" << text;
    return v;
}

Json::Value drive(const Unit &unit, const std::string &args) {
    return lastJson(unit.sh(kDriver + " " + args).out, args);
}

Json::Value record(const Unit &unit, const std::string &args) {
    return lastJson(unit.sh(kRecord + " record " + args).out, args);
}

// A's snapshots sent to B with a stock send and receive, through a file of
// the build tree that both units see.
void sendToB(PeerUnits &units, const std::string &from, const std::string &to,
             const std::string &snap, const std::string &parent = "") {
    const std::string stream = std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/stream." +
                               std::to_string(getpid()) + "." + snap;
    on(units.a(), "/usr/bin/btrfs send -q -f " + stream +
                      (parent.empty() ? "" : " -p " + from + "/" + parent) + " " + from + "/" +
                      snap);
    on(units.b(),
       "/usr/bin/btrfs receive -f " + stream + " " + to + " >/dev/null; rm -f " + stream);
}

// The bytes a real send of snap against parent moves.
double realSend(const Unit &unit, const std::string &snap, const std::string &parent) {
    const std::string out =
        on(unit, "/usr/bin/btrfs send -q " + (parent.empty() ? "" : "-p " + parent + " ") + snap +
                     " | wc -c");
    return std::stod(out);
}

void expectNear(double estimate, double real) {
    EXPECT_LE(std::fabs(estimate - real), 0.05 * real) << estimate << " vs " << real;
}

// No subvolume of any task is left, and the area is root's alone.
void expectTempAreaClean(const Unit &unit) {
    EXPECT_EQ(on(unit,
                 "stat -c %a%U /volume1/@deleted_subvol\n"
                 "ls -A /volume1/@deleted_subvol | wc -l"),
              "700root\n0\n");
}

}  // namespace

TEST(ShareSizePeers, ShareEstimateMatchesTheNextIncrementalSend) {
    PeerUnits units("share-size", {"1G"}, {"1G"});
    std::string why;
    ASSERT_TRUE(units.setUp(why)) << why;
    on(units.a(),
       "kest-storage share-create s volume1\n"
       "dd if=/dev/urandom of=/volume1/s/base bs=1M count=16 status=none\n"
       "kest-storage snap-take share s S1");
    on(units.b(), "kest-storage share-create d volume1\nmkdir -p /volume1/@sharesnap/d");
    sendToB(units, "/volume1/@sharesnap/s", "/volume1/@sharesnap/d", "S1");
    ASSERT_EQ(record(units.a(), kId + " /volume1/@sharesnap/s /volume1/@sharesnap/d " +
                                    units.nodeB() + " 2 s d")["result"],
              0);
    on(units.a(), "dd if=/dev/urandom of=/volume1/s/new bs=1M count=64 status=none; sync");

    const Json::Value share = drive(units.a(), "share-size " + kId);
    ASSERT_EQ(share["result"], 0) << JsonExt::toString(share);
    EXPECT_EQ(share["poll"], 0);
    EXPECT_EQ(share["error"], 0);
    on(units.a(), "kest-storage snap-take share s S2");
    const double real = realSend(units.a(), "/volume1/@sharesnap/s/S2", "/volume1/@sharesnap/s/S1");
    EXPECT_LT(real, 80.0 * 1024 * 1024);  // the new data, not the whole share
    expectNear(share["size"].asDouble(), real);
    expectTempAreaClean(units.a());
    const Json::Value again = drive(units.a(), "get " + kId + " " + share["task"].asString());
    EXPECT_EQ(again["result"], 0);
    EXPECT_EQ(again["running"], false);

    // One snapshot: S2 against S1; one that B holds is refused up front.
    const Json::Value snap = drive(units.a(), "snap-size " + kId + " S2");
    ASSERT_EQ(snap["result"], 0) << JsonExt::toString(snap);
    EXPECT_EQ(snap["error"], 0);
    expectNear(snap["size"].asDouble(), real);
    const Json::Value held = drive(units.a(), "snap-size " + kId + " S1");
    EXPECT_EQ(held["result"], 3026);
    EXPECT_EQ(held["task"], "");
    for (const char *task : {"0f0f0f0f-2222-4333-8444-555555555555", "../../s"})
        EXPECT_EQ(drive(units.a(), "get " + kId + " " + task)["result"], 3099) << task;

    // Nothing in common with the peer: the whole share, against nothing.
    on(units.a(),
       "kest-storage share-create lone volume1\n"
       "dd if=/dev/urandom of=/volume1/lone/f bs=1M count=8 status=none; sync");
    ASSERT_EQ(record(units.a(), kId2 + " /volume1/@sharesnap/lone /volume1/@sharesnap/d " +
                                    units.nodeB() + " 2 lone d")["result"],
              0);
    const Json::Value lone = drive(units.a(), "share-size " + kId2);
    ASSERT_EQ(lone["result"], 0) << JsonExt::toString(lone);
    EXPECT_EQ(lone["error"], 0);
    on(units.a(), "kest-storage snap-take share lone L1");
    expectNear(lone["size"].asDouble(), realSend(units.a(), "/volume1/@sharesnap/lone/L1", ""));
    expectTempAreaClean(units.a());
}

// A side whose share was restored from a received snapshot (as after a
// switchover): its own snapshots share no origin with the share, so a send
// without a parent would find none among the clone sources.
TEST(ShareSizePeers, ShareRestoredFromAReceivedSnapshotEstimatesToo) {
    PeerUnits units("share-size-rx", {"1G"}, {"1G"});
    std::string why;
    ASSERT_TRUE(units.setUp(why)) << why;
    // A's share s is made from R1 that it received; B keeps the same R1.
    on(units.a(),
       "kest-storage share-create s volume1\n"
       "dd if=/dev/urandom of=/volume1/s/base bs=1M count=16 status=none\n"
       "kest-storage snap-take share s R1\n"
       "kest-storage share-create s2 volume1\nmkdir -p /volume1/@sharesnap/s2\n"
       "/usr/bin/btrfs send -q /volume1/@sharesnap/s/R1 | "
       "/usr/bin/btrfs receive /volume1/@sharesnap/s2 >/dev/null\n"
       "/usr/bin/btrfs subvolume delete /volume1/s2 >/dev/null\n"
       "/usr/bin/btrfs subvolume snapshot /volume1/@sharesnap/s2/R1 /volume1/s2 >/dev/null");
    on(units.b(), "kest-storage share-create d volume1\nmkdir -p /volume1/@sharesnap/d");
    sendToB(units, "/volume1/@sharesnap/s", "/volume1/@sharesnap/d", "R1");
    ASSERT_EQ(record(units.a(), kId + " /volume1/@sharesnap/s2 /volume1/@sharesnap/d " +
                                    units.nodeB() + " 2 s2 d")["result"],
              0);
    on(units.a(), "dd if=/dev/urandom of=/volume1/s2/new bs=1M count=64 status=none; sync");

    const Json::Value share = drive(units.a(), "share-size " + kId);
    ASSERT_EQ(share["result"], 0) << JsonExt::toString(share);
    EXPECT_EQ(share["error"], 0);
    on(units.a(), "/usr/bin/btrfs subvolume snapshot -r /volume1/s2 /volume1/@sharesnap/s2/R2");
    const double real =
        realSend(units.a(), "/volume1/@sharesnap/s2/R2", "/volume1/@sharesnap/s2/R1");
    EXPECT_LT(real, 80.0 * 1024 * 1024);
    expectNear(share["size"].asDouble(), real);
    expectTempAreaClean(units.a());
}
