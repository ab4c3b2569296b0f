// The old package's share replicas migrated on both units joined by veth,
// then used: the shares were given a common snapshot by a stock send and
// receive, as the old package did, and the migrated records must carry an
// incremental send on it, a switch of the writable side, the size estimate
// on the new sender and its send back.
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

const std::string kBuild = std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica";
const std::string kSizeDriver = kBuild + "/share_size_driver";
const std::string kOpsDriver = kBuild + "/share_ops_driver";
const std::string kLegacyDb = "/usr/kest/etc/share_replica/share_replica.db";
const std::string kId = "7c1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
const std::string kOther = "8d1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
const std::string kLater = "9e1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
const std::string kNowhere = "0c5b2d3e-1111-4222-8333-944455556666";
const int kFinished = 5;

std::string on(const Unit &unit, const std::string &script) {
    const TidewellTest::RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

// The last JSON line a driver printed.
Json::Value run(const Unit &unit, const std::string &driver, const std::string &args) {
    const TidewellTest::RunResult r = unit.sh(driver + " " + args);
    std::istringstream lines(r.out);
    std::string line, last;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '{') last = line;
    Json::Value v;
    EXPECT_TRUE(JsonExt::fromString(last, v)) << unit.name() << ": " << args << "\n" << r.out;
    return v;
}

Json::Value sizes(const Unit &unit, const std::string &args) {
    return run(unit, kSizeDriver, args);
}
Json::Value ops(const Unit &unit, const std::string &args) { return run(unit, kOpsDriver, args); }

Json::Value conf(const Unit &unit, const std::string &id) {
    return ops(unit, "show " + id)["conf"];
}

// A send of snap through the replica to host, followed to its end (or three
// minutes); the final progress.
Json::Value sendAndWait(const Unit &unit, const std::string &id, const std::string &host,
                        const std::string &snap) {
    Json::Value v = ops(unit, "send " + id + " " + host + " " + snap);
    if (v["result"] != 0) return v;
    for (int i = 0; i < 1800; ++i) {
        v = ops(unit, "progress " + id);
        const int state = v["state"].asInt();
        if (v["result"] != 0 || (state >= 2 && state <= 5)) break;
        usleep(100 * 1000);
    }
    return v;
}

std::string sums(const Unit &unit, const std::string &path) {
    return on(unit, "cd " + path + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum");
}

std::string sha(const Unit &unit) { return on(unit, "sha256sum " + kLegacyDb); }

// The bytes a real send of snap against parent moves.
double realSend(const Unit &unit, const std::string &snap, const std::string &parent) {
    return std::stod(on(unit, "/usr/bin/btrfs send -q -p " + parent + " " + snap + " | wc -c"));
}

class ShareMigrationPeers : public ::testing::Test {
protected:
    // A's share s on volume1 and B's share d on volume2, so that the peer's
    // answer and the fallback to the own volume give different paths. B's
    // share is its received copy of A's S1, registered read-only.
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUp(why)) << why;
        ASSERT_TRUE(units_.joinBack(why)) << why;
        on(a(),
           "kest-storage share-create s volume1\n"
           "dd if=/dev/urandom of=/volume1/s/base bs=1M count=16 status=none\n"
           "kest-storage snap-take share s S1");
        const std::string stream = kBuild + "/stream." + std::to_string(getpid()) + ".S1";
        on(a(), "/usr/bin/btrfs send -q -f " + stream + " /volume1/@sharesnap/s/S1");
        on(b(), "kest-storage share-create d volume2\nmkdir -p /volume2/@sharesnap/d");
        on(b(), "/usr/bin/btrfs receive -f " + stream + " /volume2/@sharesnap/d >/dev/null");
        on(a(), "rm -f " + stream);
        on(b(),
           "/usr/bin/btrfs subvolume delete /volume2/d >/dev/null\n"
           "/usr/bin/btrfs subvolume snapshot /volume2/@sharesnap/d/S1 /volume2/d >/dev/null\n"
           "kest-storage share-register d share_replica_demote");
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    PeerUnits units_{"share-migrate", {"1G"}, {"256M", "1G"}};
};

TEST_F(ShareMigrationPeers, MigratedRecordsCarryTheSendsOnTheCommonSnapshot) {
    // Each side's old rows: the pair itself, and one whose peer gives no
    // volume (an unknown node on A, a share A lacks on B).
    ASSERT_EQ(sizes(a(), "legacy " + kId + ",2,s,d," + units_.nodeB() + " " + kOther + ",2,s,d2," +
                             kNowhere)["result"],
              0);
    ASSERT_EQ(sizes(b(), "legacy " + kId + ",1,d,s," + units_.nodeA() + " " + kOther +
                             ",1,d,gone," + units_.nodeA())["result"],
              0);
    const std::string sumA = sha(a()), sumB = sha(b());

    EXPECT_EQ(sizes(a(), "migrate")["result"], 0);
    EXPECT_EQ(sizes(b(), "migrate")["result"], 0);
    const Json::Value mine = ops(a(), "show " + kId), theirs = ops(b(), "show " + kId);
    EXPECT_EQ(mine["conf"]["src_path"], "/volume1/@sharesnap/s") << mine;
    EXPECT_EQ(mine["conf"]["dst_path"], "/volume2/@sharesnap/d") << mine;
    EXPECT_EQ(mine["conf"]["direction"], 2);
    EXPECT_EQ(mine["conf"]["dstnodeid"], units_.nodeB());
    EXPECT_EQ(mine["srcshare"], "s");
    EXPECT_EQ(mine["dstshare"], "d");
    EXPECT_EQ(theirs["conf"]["src_path"], "/volume2/@sharesnap/d") << theirs;
    EXPECT_EQ(theirs["conf"]["dst_path"], "/volume1/@sharesnap/s") << theirs;
    EXPECT_EQ(theirs["conf"]["direction"], 1);
    EXPECT_EQ(theirs["conf"]["dstnodeid"], units_.nodeA());
    EXPECT_EQ(theirs["srcshare"], "d");
    EXPECT_EQ(theirs["dstshare"], "s");
    // The old registration reads as the demoted side, A's share as promoted.
    EXPECT_EQ(theirs["share_status"], 2);
    EXPECT_EQ(mine["share_status"], 1);
    EXPECT_EQ(conf(a(), kOther)["dst_path"], "/volume1/@sharesnap/d2");
    EXPECT_EQ(conf(b(), kOther)["dst_path"], "/volume2/@sharesnap/gone");

    // A second run refuses and changes nothing; the old database is only read.
    EXPECT_EQ(sizes(a(), "migrate")["result"], -1);
    EXPECT_EQ(sizes(b(), "migrate")["result"], -1);
    EXPECT_EQ(ops(a(), "show " + kId), mine);
    EXPECT_EQ(ops(b(), "show " + kId), theirs);
    for (Unit *unit : {&a(), &b()})
        EXPECT_EQ(on(*unit, "ls -A /usr/kest/etc/share_replica"), "share_replica.db\n");
    EXPECT_EQ(sha(a()), sumA);
    EXPECT_EQ(sha(b()), sumB);

    // The next send is incremental on S1: far less than the 16 MiB base.
    on(a(),
       "dd if=/dev/urandom of=/volume1/s/new bs=1M count=2 status=none\n"
       "kest-storage snap-take share s S2");
    Json::Value v = sendAndWait(a(), kId, PeerUnits::kAddrB, "S2");
    ASSERT_EQ(v["state"], kFinished) << v;
    EXPECT_LT(v["total"].asUInt64(), 8u << 20) << v;
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/s/S2"), sums(b(), "/volume2/d"));
    EXPECT_EQ(on(b(), "/usr/bin/btrfs property get -ts /volume2/d ro"), "ro=true\n");

    // B takes over; its share, restored from the received S2, estimates
    // against what A holds and sends its change back.
    EXPECT_EQ(ops(a(), "demote " + kId)["result"], 0);
    ASSERT_EQ(ops(b(), "promote " + kId)["result"], 0);
    on(b(), "dd if=/dev/urandom of=/volume2/d/back bs=1M count=64 status=none; sync");
    const Json::Value estimate = sizes(b(), "share-size " + kId);
    ASSERT_EQ(estimate["result"], 0) << estimate;
    EXPECT_EQ(estimate["error"], 0) << estimate;
    on(b(), "kest-storage snap-take share d S3");
    const double real = realSend(b(), "/volume2/@sharesnap/d/S3", "/volume2/@sharesnap/d/S2");
    EXPECT_LT(real, 80.0 * 1024 * 1024);
    EXPECT_LE(std::fabs(estimate["size"].asDouble() - real), 0.05 * real)
        << estimate["size"] << " vs " << real;
    v = sendAndWait(b(), kId, PeerUnits::kAddrA, "S3");
    EXPECT_EQ(v["state"], kFinished) << v;
    EXPECT_EQ(sums(b(), "/volume2/@sharesnap/d/S3"), sums(a(), "/volume1/s"));
}

// B unreachable: the destination lies on the volume of A's share (volume2,
// not the default volume1). A unit without the old database has nothing to
// migrate and is given none.
TEST(ShareMigrationPeer, UnreachablePeerAndNoOldDatabase) {
    PeerUnits units("share-migrate-off", {"256M", "256M"}, {"256M"});
    std::string why;
    ASSERT_TRUE(units.setUp(why)) << why;
    on(units.a(), "kest-storage share-create s volume2");
    PeerUnits::stopHost(units.b());
    ASSERT_EQ(sizes(units.a(), "legacy " + kLater + ",2,s,d," + units.nodeB())["result"], 0);
    const std::string sum = sha(units.a());
    EXPECT_EQ(sizes(units.a(), "migrate")["result"], 0);
    const Json::Value migrated = conf(units.a(), kLater);
    EXPECT_EQ(migrated["src_path"], "/volume2/@sharesnap/s") << migrated;
    EXPECT_EQ(migrated["dst_path"], "/volume2/@sharesnap/d") << migrated;
    EXPECT_EQ(sha(units.a()), sum);

    EXPECT_EQ(sizes(units.b(), "migrate")["result"], 0);
    on(units.b(), "test ! -e " + kLegacyDb);
}

}  // namespace
