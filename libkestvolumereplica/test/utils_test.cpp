// The volume routines: conversions on the host; snapshots, metadata, locks
// and the receiving volume's preparation on real btrfs volumes of a unit.
#include "kestvolumereplica/utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "json_ext.h"
#include "kest_volume_snapshot.h"
#include "kestvolumereplica/error_code.h"
#include "support/in_unit.h"
#include "support/json_text.h"

namespace {

using KestVolumeReplica::Utils;
using TidewellTest::parseJson;
using TidewellTest::runCommand;

// Under bash -e a script ends at its first failing command, so a later step cannot hide it. The
// result lets a caller wrap the call in ASSERT_TRUE and stop the test when its setup fails.
bool sh(const std::string &script) {
    const TidewellTest::RunResult r = runCommand({"bash", "-ec", script});
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
    return r.status == 0;
}

// Trailing newlines are cut so that a one-line answer, such as a UUID, compares equal to a plain
// string. A failed script marks the test as failed but still returns its text.
std::string out(const std::string &script) {
    const TidewellTest::RunResult r = runCommand({"bash", "-ec", script});
    EXPECT_EQ(r.status, 0) << script;
    std::string text = r.out;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// The hash stays the caller's to free.
Json::Value hashJson(WLIBSZHASH *hash) {
    Json::Value json(Json::objectValue);
    Utils::hashToJson(hash, json);
    return json;
}

// The metadata section the storage layer keeps for a snapshot.
Json::Value storedMeta(const char *volume, const char *snap) {
    WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
    Json::Value json(Json::objectValue);
    // The read gets the address of the pointer, so the hash freed below is whichever one the call
    // leaves there. A failed read gives an empty object.
    if (KESTVolumeSnapMetaSectionGet(volume, snap, &hash) >= 0) Utils::hashToJson(hash, json);
    WLIBCSzHashFree(hash);
    return json;
}

// Counts one owner's locks only, the owner name under which lockVolumeSnaps is expected to take
// them.
int lockCount(const char *snap) {
    return KESTVolumeSnapSysLockCount("volume1", snap, "volume_replica");
}

TEST(VolumeUtils, JsonToHashStoresEveryMemberAsText) {
    WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
    ASSERT_TRUE(Utils::jsonToHash(
        parseJson(R"({"desc": "x", "n": 7, "b": true, "o": {"k": [1]}, "z": null})"), &hash));
    // The way back does not restore types: 7 returns as "7", the nested object as its compact JSON
    // text and null as an empty string.
    EXPECT_EQ(hashJson(hash),
              parseJson(R"({"desc": "x", "n": "7", "b": "true", "o": "{\"k\":[1]}", "z": ""})"));
    // A null value stores nothing; anything else that is no object is refused.
    EXPECT_TRUE(Utils::jsonToHash(Json::Value(), &hash));
    EXPECT_FALSE(Utils::jsonToHash(parseJson(R"(["a"])"), &hash));
    EXPECT_FALSE(Utils::jsonToHash(Json::Value("text"), &hash));
    WLIBCSzHashFree(hash);
}

TEST(VolumeUtils, VolumeNamesFromOutsideMustBeVolumeN) {
    // The whole name has to match, so a trailing space, a slash or a missing number is enough to
    // refuse it. These names become parts of paths such as /volume1/@volumesnap.
    for (const char *good : {"volume1", "volume12"}) EXPECT_TRUE(Utils::isVolumeName(good)) << good;
    for (const char *bad : {"", "volume", "/volume1", "volume1/..", "../volume1", "volume1/x",
                            "Volume1", "volume1 ", "usbshare1"})
        EXPECT_FALSE(Utils::isVolumeName(bad)) << bad;
}

// Runs on the host without a unit, so the results depend on the name alone: an empty one gives
// false or -1.
TEST(VolumeUtils, DemotionRoutinesNeverTouchTheVolume) {
    std::string message = "kept";
    EXPECT_TRUE(Utils::isVolumeDemote("volume1"));
    EXPECT_FALSE(Utils::isVolumeDemote(""));
    EXPECT_EQ(Utils::setVolumeDemote("volume1", message), 0);
    EXPECT_EQ(Utils::setVolumePromote("volume1", message), 0);
    EXPECT_EQ(Utils::setVolumeDemote("", message), -1);
    EXPECT_EQ(Utils::setVolumePromote("", message), -1);
    // Checked after the two failures as well, so a caller gets no error text from them either.
    EXPECT_EQ(message, "kept");
    EXPECT_EQ(Utils::deleteVolume("volume1"), 0);
}

TEST(VolumeUtils, ListsSnapshotsWithTheirIdentity) {
    TIDEWELL_IN_UNIT();
    Json::Value list(Json::objectValue);
    // A volume without snapshots is a success that adds no "snapshots" member, so callers must
    // test for the member and not take its absence as an error.
    EXPECT_TRUE(Utils::processListSnap("volume1", list));
    EXPECT_FALSE(list.isMember("snapshots"));  // none yet
    ASSERT_TRUE(
        sh("echo a > /volume1/f; kest-storage snap-take volume volume1 S1;"
           "kest-storage snap-take volume volume1 S2"));
    ASSERT_TRUE(Utils::processListSnap("volume1", list));
    ASSERT_EQ(list["snapshots"].size(), 2u) << list;
    // The order counts too: entry 0 must be S1 and entry 1 must be S2.
    for (int i = 0; i < 2; ++i) {
        const std::string name = "S" + std::to_string(i + 1);
        EXPECT_EQ(list["snapshots"][i]["snap_name"].asString(), name);
        // awk compares the whole first field, so the "Parent UUID:" and "Received UUID:" lines,
        // whose first fields are "Parent" and "Received", are passed over.
        const std::string uuid = out("btrfs subvolume show /volume1/@volumesnap/" + name +
                                     " | awk '$1 == \"UUID:\" {print $2}'");
        EXPECT_EQ(list["snapshots"][i]["ruuid"].asString(), uuid);
    }
    // A volume that is not mounted, or a name that is no volume, cannot be listed.
    EXPECT_FALSE(Utils::processListSnap("volume9", list));
    EXPECT_FALSE(Utils::processListSnap("../etc", list));
}

TEST(VolumeUtils, MetadataIsReadWithExtrasAndWrittenWithOwnSizeAndDefaults) {
    TIDEWELL_IN_UNIT();
    ASSERT_TRUE(
        sh("head -c 5000 /dev/urandom > /volume1/f; kest-storage snap-take volume volume1 S1"));
    Json::Value meta(Json::objectValue);
    ASSERT_TRUE(
        Utils::getSnapMeta("volume1", "S1", parseJson(R"({"snap_size": "1", "desc": "d"})"), meta));
    EXPECT_EQ(meta["snap_size"], "1");  // the extra member wins
    EXPECT_EQ(meta["desc"], "d");
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(meta["ruuid"].asString().size(), 36u) << meta;
    Json::Value missing;
    EXPECT_FALSE(Utils::getSnapMeta("volume1", "nothing", Json::Value(), missing));

    // Writing: the caller's members, the snapshot's own size unless given,
    // and the default attributes that neither gave.
    ASSERT_TRUE(Utils::setSnapMeta("volume1", "S1", parseJson(R"({"desc": "from A", "k": "v"})")));
    const Json::Value stored = storedMeta("volume1", "S1");
    EXPECT_EQ(stored["desc"], "from A");
    EXPECT_EQ(stored["k"], "v");
    // Only a lower bound is checked: the snapshot holds the 5000 random bytes written to f above.
    // The size is stored as text and has to be parsed first.
    EXPECT_GE(std::stoll(stored["snap_size"].asString()), 5000);
    EXPECT_EQ(stored["lock"], "false");
    // Here the caller gives a size, so "3" is stored in place of the measured one.
    ASSERT_TRUE(Utils::setSnapMeta("volume1", "S1", parseJson(R"({"snap_size": "3"})")));
    EXPECT_EQ(storedMeta("volume1", "S1")["snap_size"], "3");
    EXPECT_FALSE(Utils::setSnapMeta("volume1", "nothing", parseJson(R"({"k": "v"})")));
    EXPECT_FALSE(Utils::setSnapMeta("volume1", "../S1", parseJson(R"({"k": "v"})")));
}

TEST(VolumeUtils, ReceivingVolumeMustBeBtrfsVolumeN) {
    // The arguments set up the volumes in order: volume1 is btrfs and volume2 is ext4.
    TIDEWELL_IN_UNIT("1G", "1G:ext4");
    // A malformed name gives 3000 before the kind of file system matters; a well-formed name on
    // ext4 gives 3002.
    struct {
        const char *volume;
        int result;
    } const cases[] = {{"", 3000},           {"/volume1", 3000}, {"volume1/..", 3000},
                       {"../volume1", 3000}, {"volume2", 3002},  {"volume1", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.volume);
        // The marker text shows that a refused call leaves the caller's path unchanged.
        std::string path = "untouched";
        EXPECT_EQ(Utils::CreateRemoteVolume(c.volume, Json::Value(), path), c.result);
        EXPECT_EQ(path, c.result == 0 ? "/volume1/@volumesnap" : "untouched");
    }
    struct stat st;
    EXPECT_EQ(stat("/volume1/@volumesnap", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(stat("/volume2/@volumesnap", &st), 0);  // the ext4 volume is left as it was
    // A second preparation finds the directory.
    std::string again;
    EXPECT_EQ(Utils::CreateRemoteVolume("volume1", Json::Value(), again), 0);
    EXPECT_EQ(again, "/volume1/@volumesnap");
}

TEST(VolumeUtils, LocksAreTakenAndDroppedAllOrNone) {
    TIDEWELL_IN_UNIT();
    ASSERT_TRUE(sh("for s in S1 S2; do kest-storage snap-take volume volume1 $s; done"));
    // S1 starts with a count of 1 so that the failed call below can tell a true rollback from a
    // reset: clearing the locks would leave 0.
    ASSERT_TRUE(Utils::lockVolumeSnaps("volume1", {"S1"}));
    // The third name cannot be locked: S1 and S2 keep the counts they had.
    EXPECT_FALSE(Utils::lockVolumeSnaps("volume1", {"S1", "S2", "../S1"}));
    EXPECT_EQ(lockCount("S1"), 1);
    EXPECT_EQ(lockCount("S2"), 0);
    // Locks are counted, not just set: S1 goes from 1 to 2 and S2 from 0 to 1.
    ASSERT_TRUE(Utils::lockVolumeSnaps("volume1", {"S1", "S2"}));
    EXPECT_EQ(lockCount("S1"), 2);
    EXPECT_EQ(lockCount("S2"), 1);
    // A failed unlock puts back what it had dropped.
    EXPECT_FALSE(Utils::unlockVolumeSnaps("volume1", {"S1", "S2", "a/b"}));
    // Had the failed unlock kept its partial work, S1 would read 1 and S2 would read 0.
    EXPECT_EQ(lockCount("S1"), 2);
    EXPECT_EQ(lockCount("S2"), 1);
    ASSERT_TRUE(Utils::unlockVolumeSnaps("volume1", {"S2"}));
    EXPECT_EQ(lockCount("S1"), 2);  // only the named snapshot
    EXPECT_EQ(lockCount("S2"), 0);
    // Other owners' locks are not this library's.
    ASSERT_EQ(KESTVolumeSnapSysLockIncrement("volume1", "S2", "someone"), 0);
    // This owner's count on S2 is already 0, and unlocking still succeeds.
    ASSERT_TRUE(Utils::unlockVolumeSnaps("volume1", {"S2"}));
    EXPECT_EQ(KESTVolumeSnapSysLockCount("volume1", "S2", "someone"), 1);
}

}  // namespace
