// Strangers on B's receive port over a poor wide-area link (profile W:
// 400 ms +- 40 ms each way, 3 % loss, 2 Mbit/s), every setting of the
// product at its default, while A holds a receive token B issued to it: a
// connection that never says a word and one that keeps talking (VERSION
// every two seconds), each from an address of A's end of the link that
// holds no token, are closed within B's time for a token plus a few
// seconds, and B says why; a user of A without privileges who connects
// from A's own address all the time keeps no send of A's from ending done.
#include <gtest/gtest.h>
#include <json_ext.h>

#include <regex>
#include <string>

#include "receive/snap_receive_internal.h"
#include "support/peer_units.h"
#include "support/slow_link.h"

namespace {

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::SlowLink;
using TidewellTest::Unit;

const std::string kTarget = "/var/packages/Tidewell/target";
const std::string kDriver = std::string(TIDEWELL_BUILD_DIR) + "/tests/replica/replica_driver";
const std::string kNodeDriver = std::string(TIDEWELL_BUILD_DIR) + "/tests/node/kestdrnode-driver";
const char kSrc[] = "/volume1/snaps";
const char kDst[] = "/volume1/@sharesnap/recv";
// B's time for a session to show a valid token, as it is by default; a
// few seconds more cover the link's round trips and a lost FIN sent again.
const double kIdle = KestBtrfsReplica::Receive::kIdleBeforeToken;
const double kFewSeconds = 5;

std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

TEST(StrangersOnASlowLink, SilentAndTalkingStrangersAreClosedAtTheirDeadline) {
    PeerUnits units("stranger-slow");
    std::string why;
    ASSERT_TRUE(units.setUp(why)) << why;
    const Unit &a = units.a(), &b = units.b();
    on(b, "kest-storage share-create recv volume1 && mkdir -p " + std::string(kDst) + "\n" +
              kTarget +
              "/bin/webapi-run --api KEST.Btrfs.Replica --version 1 --method start_recv_server");
    // A replica of A's, and a token B issued to A's address for it: A is
    // the sender B expects, and the strangers are not.
    on(a, std::string("mkdir -p ") + kSrc);
    Json::Value created;
    ASSERT_TRUE(JsonExt::fromString(
        on(a, kDriver + " create " + kSrc + " " + kDst + " " + units.nodeB() + " | tail -1"),
        created));
    ASSERT_EQ(created["result"], 0) << created;
    Json::Value issued;
    ASSERT_TRUE(JsonExt::fromString(
        on(a, kNodeDriver + " send " + units.nodeB() +
                  " KEST.Btrfs.Replica 1 receive '{\"recv_path\":\"" + kDst + "\"}'"),
        issued));
    ASSERT_EQ(issued["resp"]["success"], true) << issued;

    // The strangers' addresses on A's end of the link, so that they cross
    // the same slow link.
    on(a,
       "dev=$(ip -o -4 addr show to 10.77.0.2/24 | awk '{print $2; exit}')\n"
       "ip addr add 10.77.0.3/24 dev $dev && ip addr add 10.77.0.4/24 dev $dev");
    SlowLink link(a, PeerUnits::kAddrA, b, PeerUnits::kAddrB, TidewellTest::kLinkW);
    ASSERT_TRUE(link.ok()) << link.why();

    // Each stranger is opened again once closed, for long enough to be
    // closed twice.
    const std::string seconds = std::to_string(static_cast<int>(2 * (kIdle + kFewSeconds)));
    on(a,
       "for s in 'idle 10.77.0.3' 'talk 10.77.0.4'; do set -- $s\n"
       "  setsid /usr/bin/python3 " +
           std::string(RECEIVE_FLOOD_SCRIPT) + " --mode=$1 10.77.0.2 5566 1 " + seconds +
           " $2 >/tmp/$1.json 2>&1 </dev/null &\n"
           "done");
    for (const std::string mode : {"idle", "talk"}) {
        SCOPED_TRACE(mode);
        const RunResult r = a.sh("for i in $(seq 1200); do [ -s /tmp/" + mode +
                                 ".json ] && break; sleep 0.1; done; cat /tmp/" + mode + ".json");
        Json::Value report;
        ASSERT_TRUE(JsonExt::fromString(r.out, report)) << r.out;
        printf("[ stranger ] %s: %s\n", mode.c_str(), r.out.c_str());
        EXPECT_GE(report["closed"].asInt(), 1) << report;
        EXPECT_LE(report["longest"].asDouble(), kIdle + kFewSeconds) << report;
        // Not before its time either: the deadline, not something else,
        // closed it.
        EXPECT_GE(report["shortest"].asDouble(), kIdle - 1) << report;
    }
    // B logs the first cut-off of its kind and counts the rest.
    const std::string log = b.syslog();
    EXPECT_TRUE(std::regex_search(
        log, std::regex("Cutting off a session of 10\\.77\\.0\\.[34] without a valid token")))
        << log;
}

// A user without privileges on the sending unit A opens a silent
// connection from A's address every fifth of a second, so that one always
// comes between the sender's hand-out of its token and its connect, each
// going at B's short clock; meanwhile A's sender sends over the slow link,
// where its web API calls between its connect and its token take longer
// than that clock. The sender's connection, from a reserved port, keeps its
// token's clock: each send ends done.
TEST(StrangersOnASlowLink, AUserWithoutPrivilegesOnTheSendersUnitTakesNoClockOfItsSender) {
    PeerUnits units("squat-slow");
    std::string why;
    ASSERT_TRUE(units.setUp(why)) << why;
    const Unit &a = units.a(), &b = units.b();
    on(b, "kest-storage share-create recv volume1 && mkdir -p " + std::string(kDst));
    on(a, "b=/usr/bin/btrfs; mkdir -p " + std::string(kSrc) +
              "\n$b -q subvolume create /volume1/share\n"
              "for s in S0 S1 S2; do head -c 64K /dev/urandom > /volume1/share/$s\n"
              "  $b -q subvolume snapshot -r /volume1/share " +
              kSrc + "/$s; done");
    Json::Value created;
    ASSERT_TRUE(JsonExt::fromString(
        on(a, kDriver + " create " + kSrc + " " + kDst + " " + units.nodeB() + " | tail -1"),
        created));
    ASSERT_EQ(created["result"], 0) << created;
    const std::string id = created["replica_id"].asString();
    auto send = [&](const std::string &snapshot) {
        Json::Value v;
        const std::string out = on(a, kDriver + " send " + id + " " + PeerUnits::kAddrB +
                                          " --auto " + snapshot + " | grep '^{' | tail -1");
        EXPECT_TRUE(JsonExt::fromString(out, v)) << out;
        return v;
    };
    // The first send, on the fast link, starts B's receive daemon.
    ASSERT_EQ(send("S0")["result"], 0);

    SlowLink link(a, PeerUnits::kAddrA, b, PeerUnits::kAddrB, TidewellTest::kLinkW);
    ASSERT_TRUE(link.ok()) << link.why();
    on(a, "setsid setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " +
              std::string(ADDRESS_SQUATTER_SCRIPT) + " " + PeerUnits::kAddrB + " 5566 " +
              PeerUnits::kAddrA + " 600 0.2 60 >/dev/null 2>&1 </dev/null & echo $! >/tmp/squat");
    for (const std::string snapshot : {"S1", "S2"}) {
        SCOPED_TRACE(snapshot);
        const Json::Value sent = send(snapshot);
        EXPECT_EQ(sent["result"], 0) << sent;
    }
    // The other user was there all along.
    on(a, "kill $(cat /tmp/squat)");
    if (HasFailure()) ADD_FAILURE() << link.logs();
}

}  // namespace
