// The share replica type between two units: unit A asks unit B's web API
// host, through the node library, for the snapshots both hold, and meets a
// peer without the share replica API (answers 102) or of an older build.
#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "support/peer_units.h"

namespace {

using TidewellTest::PeerUnits;
using TidewellTest::Unit;

const std::string kDriver =
    std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/share_replica_driver";
const std::string kId = "3f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

std::string on(const Unit &unit, const std::string &script) {
    const TidewellTest::RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

Json::Value drive(const Unit &unit, const std::string &args) {
    const TidewellTest::RunResult r = unit.sh(kDriver + " " + args);
    std::istringstream lines(r.out);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '{') last = line;
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(last, v)) << args << "\n" << r.out;
    return v;
}

}  // namespace

// B holds copies of S1 and S2 and a snapshot of its own named S3: only S1 and
// S2 are common, and the newest of them is the parent of the next send.
TEST(ShareReplicaPeers, RemoteListingGivesExactlyTheSnapshotsBothHold) {
    PeerUnits units("share-list");
    std::string why;
    ASSERT_TRUE(units.setUp(why)) << why;
    const std::string streams = std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/streams." +
                                std::to_string(getpid());
    on(units.a(), "mkdir -p " + streams +
                      "\nkest-storage share-create s volume1\n"
                      "for n in S1 S2 S3; do echo $n > /volume1/s/f; "
                      "kest-storage snap-take share s $n; done\n"
                      "/usr/bin/btrfs send -q -f " +
                      streams + "/S1 /volume1/@sharesnap/s/S1\n/usr/bin/btrfs send -q -f " +
                      streams + "/S2 -p /volume1/@sharesnap/s/S1 /volume1/@sharesnap/s/S2");
    on(units.b(),
       "kest-storage share-create d volume1\nkest-storage snap-take share d S0\n"
       "for n in S1 S2; do /usr/bin/btrfs receive -f " +
           streams +
           "/$n /volume1/@sharesnap/d >/dev/null; done\n"
           "kest-storage snap-take share d S3\nrm -rf " +
           streams);
    ASSERT_EQ(drive(units.a(), "record " + kId + " /volume1/@sharesnap/s /volume1/@sharesnap/d " +
                                   units.nodeB() + " 2 s d")["result"],
              0);

    const Json::Value local = drive(units.a(), "list " + kId + " local");
    EXPECT_EQ(local["result"], 0);
    EXPECT_EQ(JsonExt::toString(local["names"]), R"(["S1","S2","S3"])");
    const Json::Value remote = drive(units.a(), "list " + kId + " remote");
    EXPECT_EQ(remote["result"], 0) << JsonExt::toString(remote);
    EXPECT_EQ(JsonExt::toString(remote["names"]), R"(["S1","S2"])");
    const Json::Value parent = drive(units.a(), "parent " + kId);
    EXPECT_EQ(parent["result"], 0);
    EXPECT_EQ(parent["parent"], "S2");
    EXPECT_EQ(JsonExt::toString(parent["clones"]), R"(["S1"])");

    // B serves no share replica API: its locks count as taken, its missing
    // pre-receive action is its answer, unless its build predates the action.
    on(units.b(), "rm -f /var/packages/Tidewell/target/webapi/KEST.Replica.Share.api");
    const Json::Value lock = drive(units.a(), "lock " + kId);
    EXPECT_EQ(lock["result"], 0);
    EXPECT_EQ(lock["unlock"], 0);
    EXPECT_EQ(drive(units.a(), "pre " + kId)["result"], 102);
    EXPECT_EQ(drive(units.a(), "remote-lock " + kId)["result"], false);
    // Its share status cannot be asked (102 is no older peer's 103); a share
    // renamed on the peer is followed first.
    const Json::Value checked = drive(units.a(), "validate " + kId + " d2");
    EXPECT_EQ(checked["result"], 3004);
    EXPECT_EQ(checked["dstshare"], "d2");
    on(units.b(),
       "mkdir -p /usr/kest/etc/osapi\n"
       "echo '{\"version\":\"6.2\",\"build\":7145}' > /usr/kest/etc/osapi/system.conf");
    EXPECT_EQ(drive(units.a(), "pre " + kId)["result"], 0);
}
