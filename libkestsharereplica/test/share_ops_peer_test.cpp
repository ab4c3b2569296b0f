// Share replicas between two units joined by veth, each serving its web API
// host with the share and btrfs replica plug-ins, and on one unit: creation
// with its failures and revert, full and incremental sends followed to their
// end, the switch of the writable side, deletion, a renamed share, peers of
// an older build or method table, and a local replica. The driver runs the
// operations inside a unit as the share tool will.
#include <gtest/gtest.h>
#include <json_ext.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "support/peer_units.h"

namespace {

using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::Unit;

const std::string kDriver =
    std::string(TIDEWELL_BUILD_DIR) + "/libkestsharereplica/share_ops_driver";
const std::string kTarget = "/var/packages/Tidewell/target";
const std::string kOlderPlugin =
    std::string(TIDEWELL_BUILD_DIR) + "/webapi/KEST.Replica.Share/KEST.Replica.Share.Older.so";
const int kFinished = 5;

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string on(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh("set -e\n" + script);
    EXPECT_EQ(r.status, 0) << unit.name() << ": " << script << "\n" << r.out;
    return r.out;
}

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

// The progress once the transfer ended (or after three minutes).
Json::Value waitForEnd(const Unit &unit, const std::string &id) {
    Json::Value v;
    for (int i = 0; i < 1800; ++i) {
        v = drive(unit, "progress " + id);
        const int state = v["state"].asInt();
        if (result(v) != 0 || (state >= 2 && state <= 5)) break;
        usleep(100 * 1000);
    }
    return v;
}

std::string sums(const Unit &unit, const std::string &path) {
    return on(unit, "cd " + path + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum");
}

bool shareExists(const Unit &unit, const std::string &name) {
    return unit.sh("kest-storage share-show " + name + " >/dev/null 2>&1").status == 0;
}

std::string readOnly(const Unit &unit, const std::string &path) {
    return trimmed(on(unit, "/usr/bin/btrfs property get -ts " + path + " ro"));
}

class SharePeers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(units_.setUp(why)) << why;
        on(a(),
           "kest-storage share-create src volume1 --comment 'from A'\n"
           "seq 1 5000 > /volume1/src/f1\nhead -c 2M /dev/urandom > /volume1/src/big\n"
           "kest-storage snap-take share src S1");
    }

    Unit &a() { return units_.a(); }
    Unit &b() { return units_.b(); }

    std::string create(const std::string &volume = "/volume1") {
        const Json::Value v = drive(a(), "create src dst " + volume + " " + units_.nodeB());
        EXPECT_EQ(result(v), 0) << v;
        return v["replica_id"].asString();
    }

    // A send of snap to B, followed to its end; the final progress.
    Json::Value send(const std::string &id, const std::string &snap, const std::string &more = "") {
        const Json::Value v =
            drive(a(), "send " + id + " " + PeerUnits::kAddrB + " " + snap + " " + more);
        EXPECT_EQ(result(v), 0) << v;
        return waitForEnd(a(), id);
    }

    PeerUnits units_{"share-ops", {"1G"}, {"1G", "64M:ext4"}};
};

TEST_F(SharePeers, CreateSendSwitchAndDelete) {
    // Onto B's ext4 volume nothing is made.
    Json::Value v = drive(a(), "create src dst /volume2 " + units_.nodeB());
    EXPECT_NE(result(v), 0) << v;
    EXPECT_FALSE(shareExists(b(), "dst"));
    v = drive(a(), "create src dst '' " + units_.nodeB());
    EXPECT_EQ(result(v), 3045) << v;
    EXPECT_FALSE(shareExists(b(), "dst"));

    const std::string id = create();
    ASSERT_EQ(id.size(), 36u);
    const Json::Value mine = drive(a(), "show " + id);
    const Json::Value theirs = drive(b(), "show " + id);
    EXPECT_EQ(mine["conf"]["direction"], 2) << mine;
    EXPECT_EQ(theirs["conf"]["direction"], 1) << theirs;
    EXPECT_EQ(mine["srcshare"], "src");
    EXPECT_EQ(mine["dstshare"], "dst");
    EXPECT_EQ(theirs["srcshare"], "dst");
    EXPECT_EQ(theirs["dstshare"], "src");
    EXPECT_EQ(mine["conf"]["src_path"], "/volume1/@sharesnap/src");
    EXPECT_EQ(mine["conf"]["dst_path"], "/volume1/@sharesnap/dst");
    EXPECT_EQ(theirs["conf"]["src_path"], "/volume1/@sharesnap/dst");
    EXPECT_EQ(theirs["conf"]["dst_path"], "/volume1/@sharesnap/src");
    EXPECT_EQ(theirs["share_status"], 2);
    EXPECT_EQ(readOnly(b(), "/volume1/dst"), "ro=true");
    EXPECT_NE(on(b(), "kest-storage share-show dst").find("from A"), std::string::npos);
    on(b(), "test -d /volume1/@sharesnap/dst");

    // Full, then incremental over TLS; B's share follows each snapshot.
    v = send(id, "S1", "plain '{\"note\":\"caller-mark\"}'");
    EXPECT_EQ(v["state"], kFinished) << v;
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/src/S1"), sums(b(), "/volume1/dst"));
    EXPECT_EQ(readOnly(b(), "/volume1/dst"), "ro=true");
    on(b(), "test -d /volume1/@sharesnap/dst/S1\ngrep -rq caller-mark /var/lib/kestshare/dst");
    on(a(),
       "echo changed >> /volume1/src/f1\nrm /volume1/src/big\n"
       "kest-storage snap-take share src S2");
    v = send(id, "S2", "ssl");
    EXPECT_EQ(v["state"], kFinished) << v;
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/src/S2"), sums(b(), "/volume1/dst"));
    EXPECT_EQ(readOnly(b(), "/volume1/dst"), "ro=true");
    EXPECT_EQ(result(drive(a(), "stop " + id)), 3040);
    EXPECT_EQ(result(drive(a(), "delete-local " + id)), 1057);
    EXPECT_EQ(result(drive(a(), "send " + id + " " + PeerUnits::kAddrB + " S2")), 3026);
    EXPECT_EQ(result(drive(a(), "send " + id + " " + PeerUnits::kAddrB + " S9")), 3024);

    // The writable side moves to B, which sends its change back.
    std::string why;
    ASSERT_TRUE(units_.joinBack(why)) << why;
    EXPECT_EQ(result(drive(a(), "demote " + id)), 0);
    v = drive(b(), "promote " + id);
    EXPECT_EQ(result(v), 0) << v;
    EXPECT_EQ(readOnly(a(), "/volume1/src"), "ro=true");
    EXPECT_EQ(readOnly(b(), "/volume1/dst"), "ro=false");
    // Both writable: no side may send.
    EXPECT_EQ(result(drive(a(), "promote " + id)), 0);
    on(b(), "echo from-B > /volume1/dst/b\nkest-storage snap-take share dst S4");
    v = drive(b(), "send " + id + " " + PeerUnits::kAddrA + " S4");
    EXPECT_NE(result(v), 0) << v;

    // Deleting with data on the demoted side removes its share; the other
    // side keeps its share and snapshots.
    EXPECT_EQ(result(drive(b(), "demote " + id)), 0);
    EXPECT_EQ(result(drive(b(), "delete " + id + " 1")), 0);
    EXPECT_FALSE(shareExists(b(), "dst"));
    EXPECT_EQ(result(drive(a(), "delete " + id + " 0")), 0);
    EXPECT_TRUE(shareExists(a(), "src"));
    on(a(), "test -d /volume1/@sharesnap/src/S1 && test -d /volume1/@sharesnap/src/S2");
    EXPECT_EQ(drive(a(), "show " + id)["share_status"], -1);
}

// B's record cannot be made (its btrfs replica API is gone): B's new share
// is deleted again.
TEST_F(SharePeers, FailedPeerRecordRevertsThePeerShare) {
    on(b(), "rm " + kTarget + "/webapi/KEST.Btrfs.Replica.api");
    const Json::Value v = drive(a(), "create src dst /volume1 " + units_.nodeB());
    EXPECT_EQ(result(v), 3045) << v;
    EXPECT_FALSE(shareExists(b(), "dst"));
    on(b(), "test ! -e /volume1/dst");
}

// A renamed share is followed by its record, and the next send works.
TEST_F(SharePeers, RenamedShareIsFollowed) {
    const std::string id = create();
    EXPECT_EQ(send(id, "S1")["state"], kFinished);
    on(a(),
       "kest-storage share-rename src moved\necho more >> /volume1/moved/f1\n"
       "kest-storage snap-take share moved S2");
    // The rename ran the share-set hook: the record follows already, and an
    // update with equal values changes nothing.
    EXPECT_EQ(result(drive(a(), "update-share " + id + " moved src src src")), 0);
    const Json::Value shown = drive(a(), "show " + id);
    EXPECT_EQ(shown["srcshare"], "moved") << shown;
    EXPECT_EQ(shown["conf"]["src_path"], "/volume1/@sharesnap/moved") << shown;
    EXPECT_EQ(send(id, "S2")["state"], kFinished);
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/moved/S2"), sums(b(), "/volume1/dst"));
}

// A peer of build 7145 is sent to without the receive actions.
TEST_F(SharePeers, OlderPeers) {
    const std::string conf =
        "mkdir -p /usr/kest/etc/osapi\n"
        "echo '{\"version\":\"6.2\",\"build\":7145}' > /usr/kest/etc/osapi/system.conf";
    on(b(), conf);
    const std::string id = create();
    Json::Value v = send(id, "S1");
    EXPECT_EQ(v["state"], kFinished) << v;
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/src/S1"), sums(b(), "/volume1/@sharesnap/dst/S1"));
}

// A peer with the older method table (its host reads the descriptor per
// request) gets the older creation, then a send.
TEST_F(SharePeers, OlderMethodTable) {
    on(b(),
       "mkdir -p /usr/kest/etc/osapi\n"
       "echo '{\"version\":\"6.2\",\"build\":7145}' > /usr/kest/etc/osapi/system.conf");
    Json::Value v;
    on(b(), "echo '{\"api\": \"KEST.Replica.Share\", \"lib\": \"" + kOlderPlugin +
                "\", \"min_version\": 1, \"max_version\": 1, \"run_as\": \"root\"}' > " + kTarget +
                "/webapi/KEST.Replica.Share.api");
    v = drive(a(), "create src old /volume1 " + units_.nodeB());
    ASSERT_EQ(result(v), 0) << v;
    const std::string legacy = v["replica_id"].asString();
    EXPECT_EQ(drive(a(), "show " + legacy)["conf"]["direction"], 2);
    const Json::Value theirs = drive(b(), "show " + legacy);
    EXPECT_EQ(theirs["conf"]["direction"], 1) << theirs;
    EXPECT_EQ(theirs["srcshare"], "old");
    EXPECT_EQ(readOnly(b(), "/volume1/old"), "ro=true");
    v = send(legacy, "S1");
    EXPECT_EQ(v["state"], kFinished) << v;
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/src/S1"), sums(b(), "/volume1/@sharesnap/old/S1"));
}

// The writable side moved to B sends its change back: the incremental's
// parent is A's own S1, not a received copy, and A's receive must find it.
TEST_F(SharePeers, SwitchedSideSendsBack) {
    const std::string id = create();
    EXPECT_EQ(send(id, "S1")["state"], kFinished);
    std::string why;
    ASSERT_TRUE(units_.joinBack(why)) << why;
    EXPECT_EQ(result(drive(a(), "demote " + id)), 0);
    EXPECT_EQ(result(drive(b(), "promote " + id)), 0);
    on(b(), "echo from-B > /volume1/dst/b\nkest-storage snap-take share dst S3");
    Json::Value v = drive(b(), "send " + id + " " + PeerUnits::kAddrA + " S3");
    ASSERT_EQ(result(v), 0) << v;
    v = waitForEnd(b(), id);
    EXPECT_EQ(v["state"], kFinished) << v;
    EXPECT_EQ(trimmed(on(a(), "cat /volume1/src/b")), "from-B");
}

// Both shares on A: send, promote the destination (the roles swap), delete.
TEST_F(SharePeers, LocalReplica) {
    Json::Value v = drive(a(), "create-local src copy /volume1");
    ASSERT_EQ(result(v), 0) << v;
    const std::string id = v["replica_id"].asString();
    v = drive(a(), "show " + id);
    EXPECT_EQ(v["conf"]["direction"], 4) << v;
    EXPECT_EQ(readOnly(a(), "/volume1/copy"), "ro=true");
    EXPECT_EQ(result(drive(a(), "send-local " + id + " S1")), 0);
    v = waitForEnd(a(), id);
    EXPECT_EQ(v["state"], kFinished) << v;
    EXPECT_EQ(sums(a(), "/volume1/@sharesnap/src/S1"), sums(a(), "/volume1/copy"));
    // Promoting the writable source changes nothing; a share of no side is refused.
    EXPECT_EQ(result(drive(a(), "promote-local " + id + " src")), 0);
    EXPECT_EQ(readOnly(a(), "/volume1/copy"), "ro=true");
    EXPECT_EQ(result(drive(a(), "promote-local " + id + " other")), 3328);

    EXPECT_EQ(result(drive(a(), "promote-local " + id + " copy")), 0);
    v = drive(a(), "show " + id);
    EXPECT_EQ(v["srcshare"], "copy") << v;
    EXPECT_EQ(v["dstshare"], "src") << v;
    EXPECT_EQ(v["conf"]["src_path"], "/volume1/@sharesnap/copy") << v;
    EXPECT_EQ(v["conf"]["dst_path"], "/volume1/@sharesnap/src") << v;
    EXPECT_EQ(readOnly(a(), "/volume1/copy"), "ro=false");
    EXPECT_EQ(readOnly(a(), "/volume1/src"), "ro=false");

    // Demoting the source while both are writable hands the roles back.
    EXPECT_EQ(result(drive(a(), "demote-local " + id + " copy")), 0);
    v = drive(a(), "show " + id);
    EXPECT_EQ(v["srcshare"], "src") << v;
    EXPECT_EQ(readOnly(a(), "/volume1/copy"), "ro=true");
    EXPECT_EQ(readOnly(a(), "/volume1/src"), "ro=false");

    EXPECT_EQ(result(drive(a(), "delete-local " + id)), 0);
    EXPECT_EQ(readOnly(a(), "/volume1/copy"), "ro=false");
    EXPECT_EQ(readOnly(a(), "/volume1/src"), "ro=false");
    EXPECT_EQ(drive(a(), "show " + id)["conf"]["replica_id"], "");
    on(a(), "test -d /volume1/@sharesnap/src/S1 && test -d /volume1/@sharesnap/copy/S1");
}

}  // namespace
