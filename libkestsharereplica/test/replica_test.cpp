// The share replica type on real btrfs shares of a unit, with replica
// records made through the engine's record updater: roles through the
// abstract replica's promote and demote, snapshot locks, listings, the
// export metadata file and the import post-action.
#include "kestsharereplica/replica.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "handles.h"
#include "json_ext.h"
#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kestbtrfsreplica/replica_conf_updater.h"
#include "kestsharereplica/error_code.h"
#include "kestsharereplica/utils.h"
#include "support/in_unit.h"
#include "support/transfer_on_disk.h"

namespace {

using KestShareReplica::ShareReplica;
using KestShareReplica::Utils;
using namespace KestShareReplica::ERR;
using TidewellTest::runCommand;

const char kPeer[] = "0c5b2d3e-1111-4222-8333-944455556666";
const char kTool[] = "/var/packages/Tidewell/target/bin/kestsharereplica";

bool sh(const std::string &script) {
    TidewellTest::RunResult r = runCommand({"bash", "-ec", script});
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
    return r.status == 0;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writable(const std::string &dir) {
    return runCommand({"bash", "-c", "touch " + dir + "/probe.$$"}).status == 0;
}

std::string idOf(int n) {
    char id[40];
    snprintf(id, sizeof id, "%08d-2222-4333-8444-555555555555", n);
    return id;
}

// A share replica record of this unit for share, as the record updater makes it.
std::string makeRecord(int n, int direction, const std::string &share,
                       const std::string &dstShare = "peer_share") {
    Json::Value additional(Json::objectValue);
    additional["srcshare"] = share;
    additional["dstshare"] = dstShare;
    const std::string id = idOf(n);
    EXPECT_TRUE(KestBtrfsReplica::ReplicaConfUpdater(id, "/volume1/@sharesnap/" + share,
                                                     "/volume1/@sharesnap/" + dstShare, kPeer, "",
                                                     direction, additional)
                    .doUpdate())
        << id;
    return id;
}

int directionOf(const std::string &id) { return ShareReplica(id).getConf().getDirection(); }

std::map<std::string, std::string> attrsOf(const std::string &share, const std::string &snap) {
    std::map<std::string, std::string> attrs;
    PKESTSHARE record = nullptr;
    if (KESTShareGet(share.c_str(), &record) < 0) return attrs;
    KestShareReplica::detail::Share owned(record);
    KestShareReplica::detail::Hash hash(WLIBCSzHashAlloc(1024));
    KestShareReplica::detail::List keys(WLIBCSzListAlloc(1024));
    if (KESTShareSnapAttrList(record, snap.c_str(), hash.ptr()) == 0 &&
        WLIBCSzHashEnumKey(hash.get(), keys.ptr()) >= 0)
        for (int i = 0; i < keys->nItem; ++i) {
            const char *key = WLIBCSzListGet(keys.get(), i);
            attrs[key] = WLIBCSzHashGetValue(hash.get(), key);
        }
    return attrs;
}

std::string textOf(const Json::Value &value) { return value.isString() ? value.asString() : ""; }

// The share status of each record as `kestsharereplica -l` prints it, by id.
std::map<std::string, std::string> listedStatuses() {
    const TidewellTest::RunResult r = runCommand({kTool, "-l"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> statuses;
    std::istringstream in(r.out);
    std::string line, object;
    std::getline(in, line);  // the count
    while (std::getline(in, line)) {
        object += line + "\n";
        if (line != "}") continue;  // the end of one record
        Json::Value record;
        EXPECT_TRUE(JsonExt::fromString(object, record) && record.isObject()) << object;
        statuses[textOf(record["replica_id"])] = textOf(record["share_status"]);
        object.clear();
    }
    EXPECT_EQ(object, "") << r.out;
    return statuses;
}

}  // namespace

TEST(ShareReplicaType, LoadsItsSharesFromTheRecord) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("kest-storage share-create s volume1"));
    const std::string id = makeRecord(1, 2, "s", "d");
    ShareReplica r(id);
    EXPECT_EQ(r.getSrcShare(), "s");
    EXPECT_EQ(r.getDstShare(), "d");
    EXPECT_EQ(r.getShareStatus(), 1);
    EXPECT_TRUE(r.isValid());
    EXPECT_EQ(r.getProtectedShare(), "d");
    EXPECT_EQ(r.getReplicatedShare(), "s");

    // No "srcshare": not a share replica, nothing to list.
    ASSERT_TRUE(KestBtrfsReplica::ReplicaConfUpdater(idOf(2), "/volume1/x", "/volume1/y", kPeer, "",
                                                     2, Json::Value(Json::objectValue))
                    .doUpdate());
    ShareReplica other(idOf(2));
    EXPECT_EQ(other.getShareStatus(), -1);
    EXPECT_FALSE(other.isValid());
    std::vector<std::string> names;
    EXPECT_EQ(other.ListSnaps(names, false), ERR_REPLICA_INVALID);
    EXPECT_FALSE(other.isMyReplica(other.getConf().getAdditional()));
    EXPECT_TRUE(r.isMyReplica(r.getConf().getAdditional()));

    ShareReplica unknown(idOf(3));
    EXPECT_EQ(unknown.getShareStatus(), -1);
    EXPECT_FALSE(unknown.isValid());

    ASSERT_EQ(r.setDstShare("renamed"), 0);
    EXPECT_EQ(ShareReplica(id).getDstShare(), "renamed");
    EXPECT_EQ(ShareReplica(id).getSrcShare(), "s");
}

// Demote makes the share read-only with direction 1, promote writable with
// direction 2 and turns the other receiving replicas of the share to 2.
TEST(ShareReplicaType, DemoteAndPromoteMoveShareAndDirectionTogether) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("kest-storage share-create s volume1\nkest-storage share-create homes volume1\n"
           "kest-storage share-create t volume1"));
    const std::string id = makeRecord(1, 2, "s");
    std::string message;
    {
        ShareReplica r(id);
        ASSERT_EQ(r.Demote(message), 0) << message;
    }
    EXPECT_EQ(directionOf(id), 1);
    EXPECT_TRUE(Utils::isShareDemote("s"));
    EXPECT_FALSE(writable("/volume1/s"));
    EXPECT_EQ(ShareReplica(id).getShareStatus(), 2);

    const std::string in1 = makeRecord(2, 1, "s");
    const std::string in2 = makeRecord(3, 1, "s");
    const std::string elsewhere = makeRecord(4, 1, "t");
    {
        ShareReplica r(id);
        ASSERT_EQ(r.Promote(message), 0) << message;
    }
    EXPECT_EQ(directionOf(id), 2);
    EXPECT_EQ(directionOf(in1), 2);
    EXPECT_EQ(directionOf(in2), 2);
    EXPECT_EQ(directionOf(elsewhere), 1);
    EXPECT_FALSE(Utils::isShareDemote("s"));
    EXPECT_TRUE(writable("/volume1/s"));

    // "homes" keeps writable, yet its record becomes the receiving side.
    const std::string homes = makeRecord(5, 2, "homes");
    {
        ShareReplica r(homes);
        ASSERT_EQ(r.Demote(message), 0) << message;
    }
    EXPECT_EQ(directionOf(homes), 1);
    EXPECT_FALSE(Utils::isShareDemote("homes"));
    EXPECT_TRUE(writable("/volume1/homes"));
}

// A share that already receives another replica cannot be demoted for a
// second one; another owner's registration blocks a promotion with its reason.
TEST(ShareReplicaType, DemoteAndPromoteRefuseConflicts) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("kest-storage share-create s volume1\nkest-storage share-create t volume1"));
    std::string message;
    ASSERT_EQ(Utils::setShareDemote("s", message), 0);
    const std::string receiving = makeRecord(1, 1, "s");
    const std::string out = makeRecord(2, 2, "s");
    {
        ShareReplica r(out);
        EXPECT_EQ(r.doDemote(message), ERR_SHARE_ALREADY_RECEIVING);
        EXPECT_EQ(r.Demote(message), 2008);
    }
    EXPECT_EQ(directionOf(out), 2);
    EXPECT_EQ(directionOf(receiving), 1);

    ASSERT_TRUE(sh("kest-storage share-register t antivirus"));
    const std::string blocked = makeRecord(3, 1, "t");
    message.clear();
    {
        ShareReplica r(blocked);
        EXPECT_EQ(r.Promote(message), 2009);
    }
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(directionOf(blocked), 1);
}

// Local locks are taken before the peer is asked; with no peer names nobody
// is asked at all.
TEST(ShareReplicaType, SyncLocksWithoutPeerNamesStayLocal) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("kest-storage share-create s volume1\n"
           "for n in a b; do kest-storage snap-take share s $n; done"));
    ShareReplica r(makeRecord(1, 2, "s"));
    ASSERT_EQ(r.LockSyncSnap({"a", "b"}, {}), 0);
    PKESTSHARE share = nullptr;
    ASSERT_EQ(KESTShareGet("s", &share), 0);
    KestShareReplica::detail::Share owned(share);
    EXPECT_EQ(KESTShareSnapSysLockCount(share, "a", "share_replica_send"), 1);
    EXPECT_NE(r.LockSyncSnap({"a", "../b"}, {}), 0);
    EXPECT_EQ(KESTShareSnapSysLockCount(share, "a", "share_replica_send"), 1);
    ASSERT_EQ(r.UnlockSyncSnap({"a", "b"}, {}), 0);
    EXPECT_EQ(KESTShareSnapSysLockCount(share, "a", "share_replica_send"), 0);

    std::vector<std::string> names{"kept"};
    ASSERT_EQ(r.ListSnaps(names, false), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "a", "b"}));
    EXPECT_TRUE(r.isValidSnap("a"));
    EXPECT_FALSE(r.isValidSnap("missing"));
    EXPECT_FALSE(r.isValidSnap("../a"));
}

// The export's metadata file: one "<share>.snapmeta" with a section per
// snapshot in the order asked, the caller's metadata replacing attributes
// of the same name; the path is the same every time.
TEST(ShareReplicaType, ExportMetadataFileHasOneSectionPerSnapshotInOrder) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("kest-storage share-create s volume1\n"
           "for n in c a b; do kest-storage snap-take share s $n; done"));
    ShareReplica r(makeRecord(1, 2, "s"));
    Json::Value meta(Json::objectValue);
    meta["desc"] = "exported";
    meta["hide"] = "no";
    std::string path;
    for (const char *snap : {"c", "a", "b"}) {
        std::string p;
        ASSERT_EQ(r.getExportSnapMetaFilePath(snap, meta, p), 0) << snap;
        EXPECT_TRUE(path.empty() || p == path);
        path = p;
    }
    EXPECT_EQ(path, "/usr/local/kestbtrfsreplica/s.snapmeta");
    const std::string text = readFile(path);
    const size_t c = text.find("[c]"), a = text.find("[a]"), b = text.find("[b]");
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(c, a);
    EXPECT_LT(a, b);
    EXPECT_EQ(text.find("hide=false"), std::string::npos);
    EXPECT_NE(text.find("hide=no"), std::string::npos);
    std::string got;
    EXPECT_NE(r.getExportSnapMetaFilePath("missing", meta, got), 0);

    std::string importPath;
    ASSERT_EQ(r.getImportSnapMetaFilePath(importPath), 0);
    EXPECT_EQ(importPath, path);
    r.cleanMetaFile(path);
    struct stat st;
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}

// Imported subvolumes move into the share's snapshot directory with their
// metadata; an entry that is no subvolume is skipped; the share then shows
// the last one. A local replica refuses the import.
TEST(ShareReplicaType, ImportPostActionMovesSubvolumesAndShowsTheLast) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("kest-storage share-create src volume1\n"
           "echo one > /volume1/src/f; kest-storage snap-take share src s1\n"
           "echo two > /volume1/src/f; kest-storage snap-take share src s2\n"
           "kest-storage share-create dst volume1\nkest-storage snap-take share dst s0\n"
           "d=/volume1/@sharesnap_receiving/tok; mkdir -p $d/plain\n"
           "for s in s1 s2; do /usr/bin/btrfs send -q /volume1/@sharesnap/src/$s | "
           "/usr/bin/btrfs receive $d >/dev/null; done"));
    std::string message;
    ASSERT_EQ(Utils::setShareDemote("dst", message), 0);
    ShareReplica r(makeRecord(1, 1, "dst"));
    ASSERT_EQ(r.importPreAction(), 0);
    Json::Value m1(Json::objectValue), m2(Json::objectValue), m3(Json::objectValue);
    m1["desc"] = "first";
    m3["desc"] = "second";
    ASSERT_EQ(r.importPostAction("/volume1/@sharesnap_receiving/tok", {"s1", "plain", "s2"},
                                 {m1, m2, m3}),
              0);
    EXPECT_EQ(attrsOf("dst", "s1")["desc"], "first");
    EXPECT_EQ(attrsOf("dst", "s2")["desc"], "second");
    EXPECT_TRUE(
        sh("test -d /volume1/@sharesnap_receiving/tok/plain\n"
           "test ! -e /volume1/@sharesnap_receiving/tok/s1\n"
           "test ! -e /volume1/@sharesnap/dst/plain"));
    EXPECT_EQ(readFile("/volume1/dst/f"), "two\n");
    EXPECT_TRUE(Utils::isShareDemote("dst"));
    const std::string log = readFile("/var/lib/kestshare/@log/plugin.log");
    EXPECT_NE(log.find(R"("snapshots":["s1","s2"])"), std::string::npos) << log;

    EXPECT_EQ(r.importPostAction("/volume1/@sharesnap_receiving/tok", {"s1"}, {}),
              ERR_BAD_PARAMETERS);
    EXPECT_EQ(r.importPostAction("", {"s1"}, {m1}), ERR_BAD_PARAMETERS);
    EXPECT_EQ(r.importPostAction("/volume1/@sharesnap_receiving/tok", {"../x"}, {m1}),
              ERR_BAD_PARAMETERS);

    ASSERT_TRUE(sh("kest-storage share-create l volume1"));
    ShareReplica local(makeRecord(2, 4, "l"));
    EXPECT_EQ(local.importPreAction(), 1057);
}

// The check of the pair of records, for a local replica (no peer asked): the
// peer's record must be a share replica's, and two writable sides conflict
// unless the share is "homes".
TEST(ShareReplicaType, LocalPairWithTwoWritableSidesConflicts) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("for s in s d homes h2; do kest-storage share-create $s volume1; done"));
    ShareReplica r(makeRecord(1, 4, "s", "d"));
    KestBtrfsReplica::ReplicaConf peer;
    Json::Value additional(Json::objectValue);
    peer.setAdditional(additional);
    EXPECT_EQ(r.validateReplica(r.getConf(), peer), ERR_REMOTE_NOT_SHARE_REPLICA);
    additional["srcshare"] = "d";
    additional["dstshare"] = "s";
    peer.setAdditional(additional);
    EXPECT_EQ(r.validateReplica(r.getConf(), peer), ERR_BOTH_SIDES_PROMOTED);
    std::string message;
    ASSERT_EQ(Utils::setShareDemote("d", message), 0);
    EXPECT_EQ(r.validateReplica(r.getConf(), peer), 0);

    ShareReplica homes(makeRecord(2, 4, "h2", "homes"));
    additional["srcshare"] = "homes";
    peer.setAdditional(additional);
    EXPECT_EQ(homes.validateReplica(homes.getConf(), peer), 0);
}

// The share replica reports the engine's six transfer states as they are and
// anything unknown as failed; transfer errors come mapped to engine codes.
TEST(ShareReplicaType, ProgressKeepsTheSixEngineStates) {
    TIDEWELL_IN_UNIT();
    const std::string id = makeRecord(40, 2, "progress_share");
    {
        KestShareReplica::ShareReplicaSyncState state;
        uint64_t synced = 0, total = 0;
        int error = 0;
        EXPECT_EQ(ShareReplica(id).GetSyncProgress(state, synced, total, error), 3043);
    }
    TidewellTest::TransferOnDisk transfer(id, "6f7a8b9c-0d1e-4f2a-8b3c-4d5e6f7a8b9c");
    ASSERT_TRUE(transfer.start(2048, 8192));
    struct Case {
        int engineState, transferErr;
        int state, error;
    } const cases[] = {
        {0, 0, 0, 0},
        {1, 0, 1, 0},
        {2, 21, 2, KestBtrfsReplica::ERR::ERR_REMOTE_VOLUME_NO_SPACE},
        {3, 250, 3, 250},
        {4, 249, 4, 249},
        {5, 0, 5, 0},
        {6, 0, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.engineState) + " " + std::to_string(c.transferErr));
        ASSERT_TRUE(transfer.setState(c.engineState, c.transferErr));
        KestShareReplica::ShareReplicaSyncState state;
        uint64_t synced = 0, total = 0;
        int error = -1;
        ASSERT_EQ(ShareReplica(id).GetSyncProgress(state, synced, total, error), 0);
        EXPECT_EQ(static_cast<int>(state), c.state);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(synced, 2048u);
        EXPECT_EQ(total, 8192u);
    }
}

// One list looks every share up in the same mount table: each record shows
// the status a lookup of its share alone gives, for shares on two volumes,
// demoted or not, a demoted share whose volume is not mounted (its
// registration cannot be read) and a missing share. The next list reads the
// table afresh.
TEST(ShareReplicaType, ListShowsEachShareStatusAsALookupOfItsShareAlone) {
    TIDEWELL_IN_UNIT("256M", "256M", "256M");
    ASSERT_TRUE(
        sh("for s in one:1 down1:1 two:2 down2:2 away:3; do "
           "kest-storage share-create ${s%:*} volume${s#*:}; done"));
    std::string message;
    for (const char *share : {"down1", "down2", "away"})
        ASSERT_EQ(Utils::setShareDemote(share, message), 0) << share << ": " << message;
    ASSERT_TRUE(sh("findmnt -no SOURCE /volume3 > /run/dev3 && umount /volume3"));
    const std::string away = makeRecord(5, 1, "away");
    const std::map<std::string, std::string> want = {
        {makeRecord(1, 2, "one"), "promote"},     {makeRecord(2, 1, "down1"), "demote"},
        {makeRecord(3, 2, "two"), "promote"},     {makeRecord(4, 1, "down2"), "demote"},
        {makeRecord(6, 2, "missing"), "promote"}, {away, "promote"},
    };
    const std::map<std::string, std::string> listed = listedStatuses();
    EXPECT_EQ(listed, want);
    for (const auto &[id, status] : listed)
        EXPECT_EQ(ShareReplica(id).isPromote() ? "promote" : "demote", status) << id;

    ASSERT_TRUE(sh("mount $(cat /run/dev3) /volume3"));
    EXPECT_EQ(listedStatuses()[away], "demote");
}
