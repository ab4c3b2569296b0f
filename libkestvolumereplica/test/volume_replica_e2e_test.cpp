// Volume replicas between two units joined by veth: unit A's volume1 is
// replicated to unit B's volume1 through both units' web API hosts and B's
// receive daemon, with real btrfs snapshots. B also has an ext4 volume2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "json_ext.h"
#include "support/json_text.h"
#include "support/peer_units.h"
#include "support/test_unit.h"

namespace {

using TidewellTest::parseJson;
using TidewellTest::PeerUnits;
using TidewellTest::RunResult;
using TidewellTest::shellQuote;
using TidewellTest::Unit;

const std::string kTarget = "/var/packages/Tidewell/target";
const std::string kAddrA = PeerUnits::kAddrA, kAddrB = PeerUnits::kAddrB;
const std::string kSnapDir = "/volume1/@volumesnap";
// The unit's end of the veth pair.
const std::string kVeth = "$(awk -F: '/tw[0-9]*:/ {gsub(/ /, \"\", $1); print $1}' /proc/net/dev)";

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class VolumePeers : public ::testing::Test {
protected:
    void SetUp() override {
        units_.reset(new PeerUnits("vol", {"2G"}, {"2G", "1G:ext4"}));
        std::string why;
        ASSERT_TRUE(units_->setUp(why)) << why;
        a_ = &units_->a();
        b_ = &units_->b();
        nodeA_ = units_->nodeA();
        nodeB_ = units_->nodeB();
        // B also holds a credential for A, so that B can send back after a switch.
        std::string back;
        ASSERT_TRUE(units_->joinBack(back)) << back;
    }

    // One command of the volume replica driver; its JSON line.
    static Json::Value drive(const Unit &u, const std::vector<std::string> &args) {
        std::vector<std::string> argv = {VOLUME_DRIVER};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = u.exec(argv);
        Json::Value out;
        EXPECT_TRUE(JsonExt::fromString(r.out, out)) << r.out;
        return out;
    }
    static int resultOf(const Json::Value &v) {
        return v["result"].isInt() ? v["result"].asInt() : -1;
    }

    static std::string on(const Unit &u, const std::string &script) {
        const RunResult r = u.sh("set -e\n" + script);
        EXPECT_EQ(r.status, 0) << u.name() << ": " << script << "\n" << r.out;
        return r.out;
    }
    static std::string sums(const Unit &u, const std::string &path) {
        return on(u, "cd " + path + " && find . -type f -print0 | sort -z | xargs -0 -r sha256sum");
    }
    static std::string subvolumeField(const Unit &u, const std::string &path,
                                      const std::string &key) {
        return trimmed(on(u, "/usr/bin/btrfs subvolume show " + path +
                                 " | awk -F':[ \\t]*' '$1 ~ /^[ \\t]*" + key + "$/ {print $2}'"));
    }
    static std::string snapshot(const Unit &u, const std::string &name) {
        return on(u, "kest-storage snap-take volume volume1 " + name);
    }

    std::string createReplica() {
        const Json::Value created = drive(*a_, {"create", "volume1", "volume1", nodeB_});
        EXPECT_EQ(resultOf(created), 0) << created;
        return created["replica_id"].asString();
    }
    // Starts sending a snapshot; the send's result. The send's worker keeps
    // the driver's output open until the transfer ends, so the driver writes
    // into a file that is read once the driver itself has returned.
    static Json::Value startSend(const Unit &from, const std::string &id, const std::string &addr,
                                 const std::string &snap, const std::string &meta) {
        const RunResult r = from.sh(std::string(VOLUME_DRIVER) + " send " + id + " " + addr +
                                    " 5566 " + shellQuote(snap) + " " + shellQuote(meta) +
                                    " > /tmp/send.out; cat /tmp/send.out");
        Json::Value out;
        EXPECT_TRUE(JsonExt::fromString(r.out, out)) << r.out;
        return out;
    }
    // Sends a snapshot and waits for the transfer's end; the final progress.
    Json::Value sendAndWait(const Unit &from, const std::string &id, const std::string &addr,
                            const std::string &snap, const std::string &meta) {
        const Json::Value sent = startSend(from, id, addr, snap, meta);
        EXPECT_EQ(resultOf(sent), 0) << sent << from.syslog();
        return drive(from, {"wait", id, "4", "120"});
    }

    std::unique_ptr<PeerUnits> units_;
    Unit *a_ = nullptr, *b_ = nullptr;
    std::string nodeA_, nodeB_;
};

TEST_F(VolumePeers, CreateMirrorsTheRecordsAndRefusesAnExt4Volume) {
    const std::string id = createReplica();
    ASSERT_EQ(id.size(), 36u);
    const Json::Value onA = drive(*a_, {"show", id}), onB = drive(*b_, {"show", id});
    ASSERT_TRUE(onA["found"].asBool() && onB["found"].asBool()) << onA << onB;
    EXPECT_EQ(onA["conf"]["direction"], 2);
    EXPECT_EQ(onB["conf"]["direction"], 1);
    EXPECT_EQ(onA["conf"]["additional"],
              parseJson(R"({"srcvolume":"volume1","dstvolume":"volume1"})"));
    EXPECT_EQ(onB["conf"]["additional"],
              parseJson(R"({"srcvolume":"volume1","dstvolume":"volume1"})"));
    EXPECT_EQ(onA["conf"]["src_path"], kSnapDir);
    EXPECT_EQ(onA["conf"]["dst_path"], kSnapDir);
    EXPECT_EQ(onB["conf"]["src_path"], kSnapDir);
    EXPECT_EQ(onB["conf"]["dstnodeid"], nodeA_);
    // B's snapshot directory was made by "create_volume".
    EXPECT_EQ(b_->sh("test -d " + kSnapDir).status, 0);
    // Every load reads the volume as demoted.
    EXPECT_EQ(onA["volume_status"], 2);
    EXPECT_EQ(onB["volume_status"], 2);

    const Json::Value ext4 = drive(*a_, {"create", "volume1", "volume2", nodeB_});
    EXPECT_EQ(resultOf(ext4), 3044) << ext4;
    EXPECT_NE(a_->syslog().find("getCreateVolumeAPI failed. ret = 3002"), std::string::npos);
    // Nothing was left behind on either side.
    EXPECT_EQ(drive(*a_, {"list"})["ids"], parseJson("[\"" + id + "\"]"));
    EXPECT_EQ(drive(*b_, {"list"})["ids"], parseJson("[\"" + id + "\"]"));
    EXPECT_NE(b_->sh("test -e /volume2/@volumesnap").status, 0);
}

TEST_F(VolumePeers, FullAndIncrementalSendsArriveWithMetadataAndLeaveNoLocks) {
    on(*a_, "head -c 30M /dev/urandom > /volume1/big; seq 1 50000 > /volume1/n.txt");
    snapshot(*a_, "S1");
    on(*a_, "head -c 5M /dev/urandom >> /volume1/big; rm /volume1/n.txt; echo new > /volume1/m");
    snapshot(*a_, "S2");
    const std::string id = createReplica();
    // A lock that B's administrator took on another snapshot, with the same owner.
    snapshot(*b_, "Bown");
    ASSERT_EQ(drive(*b_, {"lock", "volume1", "Bown"})["count"], 1);

    for (const std::string snap : {"S1", "S2"}) {
        SCOPED_TRACE(snap);
        const Json::Value done = sendAndWait(*a_, id, kAddrB, snap,
                                             R"({"desc":"nightly )" + snap + R"(","origin":"A"})");
        ASSERT_EQ(done["state"], 4) << done << b_->syslog();
        EXPECT_EQ(done["error"], 0);
        const std::string copy = kSnapDir + "/" + snap;
        EXPECT_EQ(sums(*a_, kSnapDir + "/" + snap), sums(*b_, copy));
        EXPECT_EQ(subvolumeField(*b_, copy, "Flags"), "readonly");
        EXPECT_EQ(subvolumeField(*b_, copy, "Received UUID"),
                  subvolumeField(*a_, kSnapDir + "/" + snap, "UUID"));
        // The caller's metadata and A's attributes, written by "post_recv".
        const Json::Value metaA = drive(*a_, {"attrs", "volume1", snap});
        const Json::Value metaB = drive(*b_, {"meta", "volume1", snap});
        EXPECT_EQ(metaB["desc"], "nightly " + snap) << metaB;
        EXPECT_EQ(metaB["origin"], "A");
        EXPECT_EQ(metaB["ruuid"], metaA["ruuid"]);
        EXPECT_EQ(metaB["snap_size"], metaA["snap_size"]);
        // No transfer lock is left on either side; B's own lock stays.
        for (const std::string s : {"S1", "S2"}) {
            EXPECT_EQ(drive(*a_, {"lock-count", "volume1", s})["count"], 0) << s;
            EXPECT_EQ(drive(*b_, {"lock-count", "volume1", s})["count"], 0) << s;
        }
        EXPECT_EQ(drive(*b_, {"lock-count", "volume1", "Bown"})["count"], 1);
    }
    EXPECT_EQ(drive(*a_, {"list-snaps", id, "remote"})["names"], parseJson(R"(["S1","S2"])"));
    // A snapshot of the same name on both sides but of other content is not common.
    snapshot(*a_, "S3");
    snapshot(*b_, "S3");
    EXPECT_EQ(drive(*a_, {"list-snaps", id, "remote"})["names"], parseJson(R"(["S1","S2"])"));
    EXPECT_EQ(drive(*a_, {"list-snaps", id, "local"})["names"], parseJson(R"(["S1","S2","S3"])"));
}

TEST_F(VolumePeers, PauseAndStopOfARunningSendAndAStopOfNothing) {
    on(*a_, "head -c 200M /dev/urandom > /volume1/big");
    snapshot(*a_, "S1");
    const std::string id = createReplica();
    EXPECT_EQ(resultOf(drive(*a_, {"stop", id})), 3039);
    // The link is slowed so that the send is still running when the stop arrives.
    on(*a_, "tc qdisc add dev " + kVeth + " root tbf rate 40mbit burst 256kb latency 100ms");
    ASSERT_EQ(resultOf(startSend(*a_, id, kAddrB, "S1", "{}")), 0);
    Json::Value running = drive(*a_, {"wait", id, "1", "30"});
    ASSERT_EQ(running["state"], 1) << running;
    // The engine's pause has no state of its own here: it reads as failed.
    EXPECT_EQ(resultOf(drive(*a_, {"pause", id})), 0);
    const Json::Value paused = drive(*a_, {"wait", id, "2", "60"});
    EXPECT_EQ(paused["state"], 2) << paused;
    ASSERT_EQ(resultOf(startSend(*a_, id, kAddrB, "S1", "{}")), 0);
    running = drive(*a_, {"wait", id, "1", "30"});
    ASSERT_EQ(running["state"], 1) << running;
    EXPECT_EQ(resultOf(drive(*a_, {"stop", id})), 0);
    const Json::Value stopped = drive(*a_, {"wait", id, "3", "60"});
    EXPECT_EQ(stopped["state"], 3) << stopped;
    EXPECT_EQ(drive(*a_, {"lock-count", "volume1", "S1"})["count"], 0);
}

TEST_F(VolumePeers, PeerRefusals) {
    snapshot(*a_, "S1");
    const std::string id = createReplica();
    // B at its snapshot limit refuses at "pre_recv", before anything is sent.
    on(*b_, "kest-storage snap-take volume volume1 B1; kest-storage snap-limit volume volume1 1");
    EXPECT_EQ(resultOf(startSend(*a_, id, kAddrB, "S1", "{}")), 3020);
    on(*b_,
       "kest-storage snap-delete volume volume1 B1; kest-storage snap-limit volume volume1 100");

    // A full send, then B serves a build of the API without "lock_snap": the
    // incremental send fails, nothing arrives and no lock is left on A.
    ASSERT_EQ(sendAndWait(*a_, id, kAddrB, "S1", "{}")["state"], 4);
    snapshot(*a_, "S2");
    on(*b_,
       "cp " + std::string(NOLOCK_DESCRIPTOR) + " " + kTarget + "/webapi/KEST.Replica.Volume.api");
    const Json::Value sent = startSend(*a_, id, kAddrB, "S2", "{}");
    ASSERT_EQ(resultOf(sent), 0) << sent;
    const Json::Value failed = drive(*a_, {"wait", id, "2", "60"});
    EXPECT_EQ(failed["state"], 2) << failed;
    EXPECT_NE(a_->syslog().find("getLockSnapAPI failed. err: 103"), std::string::npos);
    EXPECT_NE(b_->sh("test -e " + kSnapDir + "/S2").status, 0);
    EXPECT_EQ(drive(*a_, {"lock-count", "volume1", "S1"})["count"], 0);
    EXPECT_EQ(drive(*a_, {"lock-count", "volume1", "S2"})["count"], 0);
}

TEST_F(VolumePeers, SwitchingSidesChangesOnlyTheRecords) {
    on(*a_, "echo one > /volume1/f");
    snapshot(*a_, "S1");
    const std::string id = createReplica();
    ASSERT_EQ(sendAndWait(*a_, id, kAddrB, "S1", "{}")["state"], 4);
    EXPECT_EQ(resultOf(drive(*a_, {"demote", id})), 0);
    EXPECT_EQ(resultOf(drive(*b_, {"promote", id})), 0);
    EXPECT_EQ(drive(*a_, {"show", id})["conf"]["direction"], 1);
    EXPECT_EQ(drive(*b_, {"show", id})["conf"]["direction"], 2);
    // Both volumes stay writable, and every load still reads them as demoted.
    on(*a_, "echo a-writes > /volume1/a");
    on(*b_, "echo b-writes > /volume1/b");
    EXPECT_EQ(drive(*a_, {"show", id})["volume_status"], 2);
    EXPECT_EQ(drive(*b_, {"show", id})["volume_status"], 2);
}

// B's volume never took A's data: its snapshot shares no lineage with the
// copy of S1 both hold, and goes whole (an incremental against that copy
// could take B's snapshot directory for A's file f, as both can be inode 257
// of one generation on an idle machine).
TEST_F(VolumePeers, AfterTheSwitchTheNewSenderSendsBack) {
    on(*a_, "echo one > /volume1/f");
    snapshot(*a_, "S1");
    const std::string id = createReplica();
    ASSERT_EQ(sendAndWait(*a_, id, kAddrB, "S1", "{}")["state"], 4);
    ASSERT_EQ(resultOf(drive(*a_, {"demote", id})), 0);
    ASSERT_EQ(resultOf(drive(*b_, {"promote", id})), 0);
    // B sends a snapshot of its own back to A.
    on(*b_, "echo b-writes > /volume1/b");
    snapshot(*b_, "S2");
    const Json::Value back = sendAndWait(*b_, id, kAddrA, "S2", R"({"desc":"back"})");
    EXPECT_EQ(back["state"], 4) << back << a_->syslog();
    EXPECT_EQ(sums(*b_, kSnapDir + "/S2"), sums(*a_, kSnapDir + "/S2"));
    EXPECT_EQ(drive(*a_, {"meta", "volume1", "S2"})["desc"], "back");
}

// Two full round trips of switching sides and sending back. A volume takes
// no received data: each side's snapshots share history only with that
// side's own earlier snapshots. B's first snapshot goes whole (B holds none
// of its own the other side has); every later send goes as an incremental on
// the sender's own snapshot that the other side holds, even where the last
// common snapshot is a copy received from the other side.
TEST_F(VolumePeers, SwitchingSidesBackAndForthKeepsEverySendGoing) {
    on(*a_, "head -c 2M /dev/urandom > /volume1/big1; echo S1 > /volume1/f");
    snapshot(*a_, "S1");
    const std::string id = createReplica();
    ASSERT_EQ(sendAndWait(*a_, id, kAddrB, "S1", "{}")["state"], 4);
    Unit *from = a_, *to = b_;
    std::string toAddr = kAddrB;
    const struct {
        const char *snap;
        bool incremental;
    } steps[] = {{"S2", false}, {"S3", true}, {"S4", true}, {"S5", true}};
    for (const auto &step : steps) {
        ASSERT_EQ(resultOf(drive(*from, {"demote", id})), 0);
        ASSERT_EQ(resultOf(drive(*to, {"promote", id})), 0);
        std::swap(from, to);
        toAddr = toAddr == kAddrB ? kAddrA : kAddrB;
        const std::string snap = step.snap;
        SCOPED_TRACE(snap + " from " + from->name());
        on(*from,
           "cd /volume1; echo " + snap + " >> f; rm -f big*; head -c 1M /dev/urandom > big" + snap);
        snapshot(*from, snap);
        const Json::Value done = sendAndWait(*from, id, toAddr, snap, "{}");
        ASSERT_EQ(done["state"], 4) << done << to->syslog();
        const std::string path = kSnapDir + "/" + snap;
        EXPECT_EQ(sums(*from, path), sums(*to, path));
        EXPECT_EQ(subvolumeField(*to, path, "Parent UUID") != "-", step.incremental);
    }
}

TEST_F(VolumePeers, ExportAndImportCarryTheMetadataOfEachSnapshot) {
    on(*a_, "echo one > /volume1/f");
    snapshot(*a_, "S1");
    on(*a_, "echo two > /volume1/g");
    snapshot(*a_, "S2");
    const std::string id = createReplica();
    // The file travels through a directory both units see, as an
    // administrator would carry it on a disk.
    const std::string dir = std::string(TIDEWELL_BUILD_DIR) + "/volume-e2e-" + a_->name();
    const std::string file = dir + "/volume1.export";
    on(*a_, "mkdir -p " + dir);
    const Json::Value exported =
        drive(*a_, {"export", id, file, R"({"desc":"exported"})", "S1", "S2"});
    ASSERT_EQ(resultOf(exported), 0) << exported;
    Json::Value end = drive(*a_, {"wait", id, "4", "120"});
    ASSERT_EQ(end["state"], 4) << end << a_->syslog();
    EXPECT_NE(a_->sh("test -e /usr/local/kestbtrfsreplica/volume1.volumesnapmeta").status, 0);

    const Json::Value imported = drive(*b_, {"import", id, file});
    ASSERT_EQ(resultOf(imported), 0) << imported;
    end = drive(*b_, {"wait", id, "4", "120"});
    ASSERT_EQ(end["state"], 4) << end << b_->syslog();
    for (const std::string snap : {"S1", "S2"}) {
        SCOPED_TRACE(snap);
        EXPECT_EQ(sums(*a_, kSnapDir + "/" + snap), sums(*b_, kSnapDir + "/" + snap));
        const Json::Value meta = drive(*b_, {"meta", "volume1", snap});
        EXPECT_EQ(meta["desc"], "exported") << meta;
        EXPECT_EQ(meta["ruuid"], drive(*a_, {"attrs", "volume1", snap})["ruuid"]);
    }
    EXPECT_NE(b_->sh("test -e /usr/local/kestbtrfsreplica/volume1.volumesnapmeta").status, 0);
    on(*a_, "rm -rf " + dir);
}

TEST_F(VolumePeers, DeleteWithDataKeepsTheVolumeAndItsSnapshots) {
    on(*a_, "echo one > /volume1/f");
    snapshot(*a_, "S1");
    const std::string id = createReplica();
    ASSERT_EQ(sendAndWait(*a_, id, kAddrB, "S1", "{}")["state"], 4);
    EXPECT_EQ(resultOf(drive(*b_, {"delete", id, "--data"})), 0);
    EXPECT_FALSE(drive(*b_, {"show", id})["found"].asBool());
    EXPECT_NE(b_->syslog().find("Failed to delete data"), std::string::npos);
    on(*b_, "test -d " + kSnapDir + "/S1 && test -d /volume1");
    EXPECT_TRUE(drive(*a_, {"show", id})["found"].asBool());
}

}  // namespace
