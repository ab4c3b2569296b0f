// The volume replica type inside one unit with two btrfs volumes. Records
// are written directly; a record whose peer is this unit's own node reaches
// the unit's own KEST.Replica.Volume through the runner, so every peer call
// below crosses the real web API.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kest_volume_snapshot.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/replica_conf_updater.h"
#include "kestdrcore/uuid.h"
#include "kestdrnode/dr_node.h"
#include "kestvolumereplica/replica.h"
#include "kestvolumereplica/utils.h"
#include "support/in_unit.h"
#include "support/json_text.h"
#include "support/transfer_on_disk.h"

namespace {

using KestBtrfsReplica::ReplicaConf;
using KestVolumeReplica::VolumeReplica;
using TidewellTest::parseJson;
using TidewellTest::runCommand;

const char kSnapDir1[] = "/volume1/@volumesnap";
const char kMetaFile[] = "/usr/local/kestbtrfsreplica/volume1.volumesnapmeta";

bool sh(const std::string &script) {
    // With -e the script stops at its first failing command, and -c takes it from the string. For
    // a pipe bash looks only at the last command, so in "btrfs send | btrfs receive" it is the
    // receive that decides. The failure is recorded here and also returned, so that ASSERT_TRUE
    // around the call can end the test.
    const TidewellTest::RunResult r = runCommand({"bash", "-ec", script});
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
    return r.status == 0;
}

// A record as the engine stores it; its id.
std::string record(const std::string &additional, int direction,
                   const std::string &node = KestDRNode::DRNode::getLocalNodeId()) {
    const std::string id = KestDRCore::GenerateUUID();
    // The two snapshot directories are the same for every record, whatever volumes the additional
    // value names. The tests below vary only the additional value, the direction and the node.
    KestBtrfsReplica::ReplicaConfUpdater updater(id, kSnapDir1, "/volume2/@volumesnap", node, "",
                                                 direction, parseJson(additional));
    // EXPECT is needed here because gtest's ASSERT macros work only in functions that return void.
    EXPECT_TRUE(updater.doUpdate()) << additional;
    return id;
}

int directionOf(const std::string &id) {
    ReplicaConf conf;
    // A record that cannot be read gives -1, which differs from both directions used here: 1 for
    // receiving and 2 for sending.
    return ReplicaConf::Get(id, conf) == 0 ? conf.getDirection() : -1;
}

int lockCount(const char *volume, const char *snap) {
    // The owner has to equal Utils::kLockOwner, as locks are counted per owner.
    return KESTVolumeSnapSysLockCount(volume, snap, "volume_replica");
}

std::string fileText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VolumeReplica, StatusAndVolumesComeFromTheRecordsAdditionalValue) {
    TIDEWELL_IN_UNIT();
    // The key "srcvolume" drives the status: a usable name gives 2, a value that is empty or no
    // string gives 1, and a missing key gives -1. A value of the wrong type reads as an empty
    // name, so 5 and ["x"] leave both volumes empty.
    struct {
        const char *additional;
        int status;
        const char *src, *dst;
        bool valid;
    } const cases[] = {
        {R"({"srcvolume": "volume1", "dstvolume": "volume2"})", 2, "volume1", "volume2", true},
        {R"({"srcvolume": "", "dstvolume": "volume2"})", 1, "", "volume2", false},
        {R"({"dstvolume": "volume2"})", -1, "", "volume2", false},
        {R"({"srcvolume": 5, "dstvolume": ["x"]})", 1, "", "", false},
        {R"({"srcshare": "s", "dstshare": "t"})", -1, "", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.additional);
        const VolumeReplica replica(record(c.additional, 2));
        EXPECT_EQ(replica.getVolumeStatus(), c.status);
        EXPECT_EQ(replica.getSrcVolume(), c.src);
        EXPECT_EQ(replica.getDstVolume(), c.dst);
        EXPECT_EQ(replica.isValid(), c.valid);
        std::vector<std::string> names;
        if (!c.valid) {
            // An invalid replica refuses to list instead of returning an empty list, which would
            // look like a volume without snapshots.
            EXPECT_EQ(replica.ListSnaps(names, false), 3036);
        }
    }
    // An id without a record and a replica built without an id both give the status of a missing
    // volume.
    EXPECT_EQ(VolumeReplica(KestDRCore::GenerateUUID()).getVolumeStatus(), -1);
    EXPECT_EQ(VolumeReplica().getVolumeStatus(), -1);
    // The receiving side protects its own volume; the sending side the peer's.
    const VolumeReplica in(record(R"({"srcvolume": "volume1", "dstvolume": "volume2"})", 1));
    EXPECT_EQ(in.getProtectedVolume(), "volume1");
    EXPECT_EQ(in.getReplicatedVolume(), "volume2");
    const VolumeReplica out(record(R"({"srcvolume": "volume1", "dstvolume": "volume2"})", 2));
    EXPECT_EQ(out.getProtectedVolume(), "volume2");
    EXPECT_EQ(out.getReplicatedVolume(), "volume1");
}

TEST(VolumeReplica, CommonSnapshotsNeedTheSameNameAndIdentity) {
    TIDEWELL_IN_UNIT("1G", "1G");
    // volume2 holds a received copy of S1 and a snapshot S2 of its own.
    ASSERT_TRUE(
        sh("echo a > /volume1/f; kest-storage snap-take volume volume1 S1;"
           "kest-storage snap-take volume volume1 S2; kest-storage snap-take volume volume2 S2;"
           "btrfs -q send /volume1/@volumesnap/S1 | btrfs -q receive /volume2/@volumesnap"));
    VolumeReplica replica(record(R"({"srcvolume": "volume1", "dstvolume": "volume2"})", 2));
    // The entry put in beforehand shows that ListSnaps appends to the vector and does not clear
    // it.
    std::vector<std::string> names = {"kept"};
    ASSERT_EQ(replica.ListSnaps(names, false), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "S1", "S2"}));
    names.clear();
    // With true only snapshots the peer also holds are listed. S2 drops out although volume2 has
    // one of that name.
    ASSERT_EQ(replica.ListSnaps(names, true), 0);
    EXPECT_EQ(names, std::vector<std::string>{"S1"});
    EXPECT_TRUE(replica.isValidSnap("S2"));
    EXPECT_FALSE(replica.isValidSnap("S9"));
    // A relative path that leads to an existing directory must still not pass as a snapshot name.
    EXPECT_FALSE(replica.isValidSnap("../volume1"));
}

TEST(VolumeReplica, TransferLocksOnBothSidesAndThePeersFailure) {
    TIDEWELL_IN_UNIT();
    ASSERT_TRUE(
        sh("kest-storage snap-take volume volume1 S1; kest-storage snap-take volume volume1 S2"));
    // The peer is this unit: its "lock_snap" locks the same volume once more.
    VolumeReplica replica(record(R"({"srcvolume": "volume1", "dstvolume": "volume1"})", 2));
    // The first list is locked locally and the second at the peer. As both are volume1 here, S1 is
    // counted once by each side and ends at 2, while S2 is counted locally only and ends at 1.
    ASSERT_EQ(replica.LockSyncSnap({"S1", "S2"}, {"S1"}), 0);
    EXPECT_EQ(lockCount("volume1", "S1"), 2);
    EXPECT_EQ(lockCount("volume1", "S2"), 1);
    ASSERT_EQ(replica.UnlockSyncSnap({"S1", "S2"}, {"S1"}), 0);
    EXPECT_EQ(lockCount("volume1", "S1"), 0);
    EXPECT_EQ(lockCount("volume1", "S2"), 0);
    // No peer names: no peer call.
    ASSERT_EQ(replica.LockSyncSnap({"S2"}, {}), 0);
    EXPECT_EQ(lockCount("volume1", "S2"), 1);
    ASSERT_EQ(replica.UnlockSyncSnap({"S2"}, {}), 0);

    // A peer that cannot be reached: 3099, and the local locks stay until
    // the unlock that always follows.
    VolumeReplica lost(record(R"({"srcvolume": "volume1", "dstvolume": "volume1"})", 2,
                              KestDRCore::GenerateUUID()));
    EXPECT_EQ(lost.LockSyncSnap({"S1"}, {"S1"}), 3099);
    EXPECT_EQ(lockCount("volume1", "S1"), 1);
    // The unlock reports the unreachable peer as well, yet the local count drops to 0: the local
    // half must not depend on the peer's answer.
    EXPECT_EQ(lost.UnlockSyncSnap({"S1"}, {"S1"}), 3099);
    EXPECT_EQ(lockCount("volume1", "S1"), 0);
}

TEST(VolumeReplica, ValidationFollowsThePeersVolume) {
    TIDEWELL_IN_UNIT();
    VolumeReplica replica(record(R"({"srcvolume": "volume1", "dstvolume": "volume2"})", 2));
    // The peer's record starts out empty and gets only an additional value, which is the part
    // these checks vary.
    ReplicaConf local = replica.getConf(), peer;
    peer.setAdditional(parseJson(R"({"srcshare": "s"})"));
    // A share replica's record has no "srcvolume", and the next case has one that is a number.
    // Both are refused with the same code, so a wrong type counts like a missing name.
    EXPECT_EQ(replica.validateReplica(local, peer), 3017);
    peer.setAdditional(parseJson(R"({"srcvolume": 3})"));
    EXPECT_EQ(replica.validateReplica(local, peer), 3017);
    // The peer names another volume: this record follows it, and the peer
    // (this unit) reads the record's volume as demoted.
    peer.setAdditional(parseJson(R"({"srcvolume": "volume3", "dstvolume": "volume1"})"));
    EXPECT_EQ(replica.validateReplica(local, peer), 0);
    EXPECT_EQ(replica.getDstVolume(), "volume3");
    // Building a second replica from the id reads the stored record, which proves that the new
    // name was saved and not just changed in memory.
    EXPECT_EQ(VolumeReplica(replica.getConf().getID()).getDstVolume(), "volume3");
    // A peer that cannot answer "get_volume_status".
    VolumeReplica lost(record(R"({"srcvolume": "volume1", "dstvolume": "volume3"})", 2,
                              KestDRCore::GenerateUUID()));
    EXPECT_EQ(lost.validateReplica(lost.getConf(), peer), 3004);
}

TEST(VolumeReplica, PromotionMovesOtherReceivingReplicasOfTheVolumeOnly) {
    TIDEWELL_IN_UNIT("1G", "1G");
    const char *v1 = R"({"srcvolume": "volume1", "dstvolume": "volume2"})";
    // Three records receive into volume1: mine, in1 and in2. The record out sends from volume1 and
    // other receives into volume2, so neither of those may be touched by the promotion.
    VolumeReplica mine(record(v1, 1));
    const std::string in1 = record(v1, 1), in2 = record(v1, 1), out = record(v1, 2);
    const std::string other = record(R"({"srcvolume": "volume2", "dstvolume": "volume1"})", 1);
    std::string found;
    ASSERT_EQ(mine.findDirectIn(found), 0);
    // Either of the two is a correct answer, since the test relies on no order among the records.
    // What matters is that mine is not returned as its own rival.
    EXPECT_TRUE(found == in1 || found == in2) << found;
    // Demoting while another replica receives into the volume keeps the status.
    std::string message;
    ASSERT_EQ(mine.doPromote(message), 0);
    EXPECT_EQ(mine.getVolumeStatus(), 1);
    // The demotion reports success although the status stays 1, because in1 and in2 still receive
    // into volume1.
    ASSERT_EQ(mine.doDemote(message), 0);
    EXPECT_EQ(mine.getVolumeStatus(), 1);
    // Turns in1 and in2 from direction 1 to 2. The check on out shows that a record already at 2
    // keeps its direction, and the one on other that a different volume is left alone.
    ASSERT_EQ(mine.updatePromote(), 0);
    EXPECT_EQ(directionOf(in1), 2);
    EXPECT_EQ(directionOf(in2), 2);
    EXPECT_EQ(directionOf(out), 2);
    EXPECT_EQ(directionOf(other), 1);
    EXPECT_EQ(directionOf(mine.getConf().getID()), 1);  // the base stores this one
    ASSERT_EQ(mine.findDirectIn(found), 0);
    // The string still held an id from the earlier search, so this also checks that finding
    // nothing clears it.
    EXPECT_EQ(found, "");
    ASSERT_EQ(mine.doDemote(message), 0);
    // The same call now takes effect, as no other replica receives into volume1 any more.
    EXPECT_EQ(mine.getVolumeStatus(), 2);
    // Deleting data never deletes a volume.
    EXPECT_EQ(mine.deleteData(), 3009);
    EXPECT_TRUE(sh("test -d /volume1/@volumesnap || mountpoint -q /volume1"));
}

TEST(VolumeReplica, ReceivingChecksBeforeAndAfterATransfer) {
    TIDEWELL_IN_UNIT();
    ASSERT_TRUE(sh("kest-storage snap-take volume volume1 S1"));
    const std::string id = record(R"({"srcvolume": "volume1", "dstvolume": "volume1"})", 1);
    using KestVolumeReplica::Utils;
    EXPECT_EQ(Utils::recvPreAction(id), 0);
    // The volume already holds S1, so a limit of 1 leaves no room for another snapshot and the
    // check before receiving must refuse.
    ASSERT_TRUE(sh("kest-storage snap-limit volume volume1 1"));
    EXPECT_EQ(Utils::recvPreAction(id), 3020);
    EXPECT_EQ(VolumeReplica(id).importPreAction(), 3020);

    const Json::Value meta = parseJson(R"({"desc": "sent", "origin": "A"})");
    // Each call breaks one rule: S9 does not exist, then the metadata list is shorter than the
    // name list, then the replica id is empty. The unknown snapshot has its own code, while the
    // other two share the one for bad parameters.
    EXPECT_EQ(Utils::recvPostAction(id, {"S9"}, {meta}), 3023);
    EXPECT_EQ(Utils::recvPostAction(id, {"S1"}, {}), 3000);
    EXPECT_EQ(Utils::recvPostAction("", {"S1"}, {meta}), 3000);
    // The limit of 1 is still in force, but only recvPreAction looks at it: a snapshot that has
    // already arrived can still get its metadata.
    ASSERT_EQ(Utils::recvPostAction(id, {"S1"}, {meta}), 0);
    // This hash is allocated directly, so the test has to free it itself. The values are copied to
    // JSON first, because the checks come after the hash is gone.
    WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
    ASSERT_GE(KESTVolumeSnapMetaSectionGet("volume1", "S1", &hash), 0);
    Json::Value stored(Json::objectValue);
    Utils::hashToJson(hash, stored);
    WLIBCSzHashFree(hash);
    EXPECT_EQ(stored["desc"], "sent");
    EXPECT_EQ(stored["origin"], "A");
}

TEST(VolumeReplica, ImportedSnapshotsMoveInWithTheirMetadata) {
    TIDEWELL_IN_UNIT();
    // I1 and I2 are read-only btrfs snapshots, while plain is an ordinary directory beside them.
    // That difference decides below what may be moved in.
    ASSERT_TRUE(
        sh("mkdir -p /volume1/@volumesnap /volume1/import/plain;"
           "echo a > /volume1/f; btrfs -q subvolume snapshot -r /volume1 /volume1/import/I1;"
           "btrfs -q subvolume snapshot -r /volume1 /volume1/import/I2"));
    VolumeReplica replica(record(R"({"srcvolume": "volume1", "dstvolume": "volume1"})", 1));
    const Json::Value meta = parseJson(R"({"desc": "imported"})");
    // Two names with one metadata value are refused as a whole. I1 has to stay where it is, since
    // the next call still expects to move it.
    EXPECT_EQ(replica.importPostAction("/volume1/import", {"plain", "I1"}, {meta}), 3000);
    // A plain directory is skipped; a snapshot moves in and gets its metadata.
    ASSERT_EQ(
        replica.importPostAction("/volume1/import", {"plain", "I1", "../etc"}, {meta, meta, meta}),
        0);
    EXPECT_TRUE(replica.isValidSnap("I1"));
    EXPECT_TRUE(sh("test -d /volume1/import/plain && ! test -e /volume1/import/I1"));
    // Metadata that cannot be written: the snapshot is deleted again.
    EXPECT_EQ(replica.importPostAction("/volume1/import", {"I2"}, {parseJson("[1]")}), 3032);
    EXPECT_FALSE(replica.isValidSnap("I2"));
}

TEST(VolumeReplica, MetadataFileHoldsOneSectionPerSnapshotInOrder) {
    TIDEWELL_IN_UNIT();
    // S2 is taken and exported before S1, so the order checked below cannot come from sorting by
    // name. Removing the directory makes the export create it, which lets the test check its mode.
    ASSERT_TRUE(
        sh("kest-storage snap-take volume volume1 S2; kest-storage snap-take volume volume1 S1;"
           "rm -rf /usr/local/kestbtrfsreplica"));
    VolumeReplica replica(record(R"({"srcvolume": "volume1", "dstvolume": "volume1"})", 2));
    std::string path;
    const Json::Value meta = parseJson(R"({"desc": "x", "snap_size": "7"})");
    ASSERT_EQ(replica.getExportSnapMetaFilePath("S2", meta, path), 0);
    ASSERT_EQ(replica.getExportSnapMetaFilePath("S1", meta, path), 0);
    EXPECT_EQ(path, kMetaFile);
    struct stat st;
    ASSERT_EQ(stat("/usr/local/kestbtrfsreplica", &st), 0);
    // Only the owner may enter the directory; the mask drops the file type bits from st_mode
    // before comparing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string text = fileText(kMetaFile);
    const size_t s2 = text.find("[S2]\n"), s1 = text.find("[S1]\n");
    ASSERT_NE(s2, std::string::npos) << text;
    ASSERT_NE(s1, std::string::npos) << text;
    EXPECT_LT(s2, s1);
    // Searching from s1 onward keeps S2's section out of the match, as it holds the same desc and
    // size.
    EXPECT_NE(text.find("desc=x\n", s1), std::string::npos) << text;
    EXPECT_NE(text.find("snap_size=7\n", s1), std::string::npos) << text;
    // The metadata passed in has no "ruuid", so this line must come from the snapshot's own
    // attributes.
    EXPECT_NE(text.find("ruuid=", s1), std::string::npos) << text;
    std::string importPath;
    ASSERT_EQ(replica.getImportSnapMetaFilePath(importPath), 0);
    EXPECT_EQ(importPath, kMetaFile);
    replica.cleanMetaFile(path);
    EXPECT_NE(access(kMetaFile, F_OK), 0);

    // A link in the file's place is neither followed nor removed.
    ASSERT_TRUE(sh(std::string("echo secret > /root/target; ln -s /root/target ") + kMetaFile));
    EXPECT_EQ(replica.getExportSnapMetaFilePath("S1", meta, path), 3099);
    replica.cleanMetaFile(kMetaFile);
    // The -L test looks at the link itself and cat reads through it, so the two together show that
    // the link is still there and its target unchanged.
    EXPECT_TRUE(
        sh(std::string("test -L ") + kMetaFile + " && test \"$(cat /root/target)\" = secret"));
    // A volume name from a peer's record that is no "volumeN" forms no path.
    VolumeReplica forged(record(R"({"srcvolume": "../../etc/x", "dstvolume": "volume1"})", 1));
    // Only a failure is required, not a particular code, for both the reading and the writing
    // path.
    EXPECT_NE(forged.getImportSnapMetaFilePath(importPath), 0);
    EXPECT_NE(forged.getExportSnapMetaFilePath("S1", meta, importPath), 0);
}

}  // namespace

// The engine's six transfer states reach a caller of the volume replica as
// five: a paused transfer reads as failed (a volume transfer is not resumed),
// a finished one as 4, anything unknown as failed; transfer errors come
// mapped to engine codes.
TEST(VolumeReplica, ProgressFoldsTheEngineStatesIntoFive) {
    TIDEWELL_IN_UNIT();
    const std::string id = record(R"({"srcvolume": "volume1", "dstvolume": "volume2"})", 2);
    {
        // No status file yet: the volume replica's own code.
        KestVolumeReplica::VolumeReplicaSyncState state;
        uint64_t synced = 0, total = 0;
        int error = 0;
        // Unlike the table cases below, this call must fail, so the values of state and the
        // counters are not checked.
        EXPECT_EQ(VolumeReplica(id).GetSyncProgress(state, synced, total, error), 3042);
    }
    TidewellTest::TransferOnDisk transfer(id, "5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a8b");
    // The two sizes written here are the ones expected back as synced and total in every case
    // below.
    ASSERT_TRUE(transfer.start(1024, 4096));
    // Each row gives the stored state and error, then what the caller must see. State 4 with error
    // 249 comes back as 2 with 249, and state 5 as 4. Error 33 is translated to the network
    // failure code, while 249 and 250 pass through unchanged. The rows with 6 and 9 cover states
    // the engine doesn't use.
    struct Case {
        int engineState, transferErr;
        int state, error;
    } const cases[] = {
        {0, 0, 0, 0},     {1, 0, 1, 0},     {2, 33, 2, KestBtrfsReplica::ERR::ERR_NETWORK_FAILURE},
        {3, 250, 3, 250}, {4, 249, 2, 249}, {5, 0, 4, 0},
        {6, 0, 2, 0},     {9, 0, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.engineState) + " " + std::to_string(c.transferErr));
        ASSERT_TRUE(transfer.setState(c.engineState, c.transferErr));
        KestVolumeReplica::VolumeReplicaSyncState state;
        uint64_t synced = 0, total = 0;
        // Starting from -1 proves that the call writes the error even when there is none, since
        // the rows without one expect 0.
        int error = -1;
        // A new replica is built for each row, so nothing kept from the previous state can affect
        // the result.
        ASSERT_EQ(VolumeReplica(id).GetSyncProgress(state, synced, total, error), 0);
        EXPECT_EQ(static_cast<int>(state), c.state);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(synced, 1024u);
        EXPECT_EQ(total, 4096u);
    }
}
