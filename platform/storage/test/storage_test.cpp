// The storage layer over real btrfs volumes of a unit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "in_unit.h"
#include "kest_btrfs.h"
#include "kest_snapshot.h"
#include "kest_volume.h"

namespace {

using TidewellTest::runCommand;

// Runs a bash script inside the unit; true when it exits 0.
bool sh(const std::string &script) {
    TidewellTest::RunResult r = runCommand({"bash", "-ec", script});
    EXPECT_EQ(r.status, 0) << script;
    return r.status == 0;
}

std::map<std::string, std::string> attributesOf(const std::string &path) {
    std::map<std::string, std::string> out;
    WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
    WLIBSZLIST *keys = WLIBCSzListAlloc(1024);
    if (KESTSnapFillSubvolInfoWithPath(path.c_str(), &hash) == 0 &&
        WLIBCSzHashEnumKey(hash, &keys) >= 0)
        for (int i = 0; i < keys->nItem; ++i) {
            const char *key = WLIBCSzListGet(keys, i);
            out[key] = WLIBCSzHashGetValue(hash, key);
        }
    WLIBCSzListFree(keys);
    WLIBCSzHashFree(hash);
    return out;
}

std::vector<std::string> subvolumesBelow(const std::string &volume, const std::string &dir,
                                         int *result = nullptr) {
    std::vector<std::string> out;
    WLIBSZLIST *list = WLIBCSzListAlloc(1024);
    const int n = KESTBtrfsListSubvol(volume.c_str(), dir.c_str(), &list);
    if (result != nullptr) *result = n;
    for (int i = 0; i < list->nItem; ++i) out.push_back(WLIBCSzListGet(list, i));
    WLIBCSzListFree(list);
    return out;
}

std::string volumeOf(const std::string &path) {
    char volume[KEST_VOLUME_PATH_SIZE] = {};
    return VolumePathParseEx(path.c_str(), volume) == 0 ? volume : "<none>";
}

TEST(Storage, SubvolumeTestAnswersOnlyForSubvolumeRoots) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("cd /volume1 && btrfs -q subvolume create sv && mkdir sv/dir plain && "
           "touch file"));
    struct Case {
        const char *path;
        int expected;
    } cases[] = {
        {"/volume1", 1},         {"/volume1/sv", 1},     {"/volume1/sv/", 1},
        {"/volume1/sv/dir", 0},  {"/volume1/plain", 0},  {"/volume1/file", 0},
        {"/volume1/missing", 0}, {"/volume1/file/x", 0}, {"/tmp", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(KESTBtrfsIsSubVol(c.path), c.expected) << c.path;
    EXPECT_EQ(KESTBtrfsIsSubVol(nullptr), -1);
    EXPECT_EQ(KESTBtrfsIsSubVol("relative"), -1);
}

TEST(Storage, SnapshotsAreReadOnlyOrWritableAndCarryTheirOrigin) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("btrfs -q subvolume create /volume1/share && echo data > /volume1/share/f && "
           "mkdir /volume1/snaps"));
    ASSERT_EQ(KESTBtrfsReadOnlySnapshotTake("/volume1/share", "/volume1/snaps/ro"), 0);
    ASSERT_EQ(KESTBtrfsSnapshotTake("/volume1/share", "/volume1/snaps/rw"), 0);
    EXPECT_EQ(KESTBtrfsSnapshotTake("/volume1/share", "/volume1/snaps/rw"), -1);
    EXPECT_EQ(KESTBtrfsSnapshotTake("/volume1/snaps", "/volume1/snaps/x"), -1);

    EXPECT_NE(access("/volume1/snaps/ro/f", F_OK), -1);
    EXPECT_NE(runCommand({"touch", "/volume1/snaps/ro/new"}).status, 0);
    EXPECT_EQ(runCommand({"touch", "/volume1/snaps/rw/new"}).status, 0);

    std::map<std::string, std::string> share = attributesOf("/volume1/share");
    std::map<std::string, std::string> ro = attributesOf("/volume1/snaps/ro");
    ASSERT_EQ(share.size(), 6u);
    EXPECT_EQ(share["uuid"].size(), 36u);
    EXPECT_EQ(share["puuid"], "");
    // Never received: the identity is the subvolume's own UUID.
    EXPECT_EQ(share["ruuid"], share["uuid"]);
    EXPECT_EQ(share["readonly"], "0");
    EXPECT_EQ(ro["puuid"], share["uuid"]);
    EXPECT_EQ(ro["ruuid"], ro["uuid"]);
    EXPECT_EQ(ro["readonly"], "1");
    EXPECT_NE(ro["uuid"], share["uuid"]);
    EXPECT_TRUE(attributesOf("/volume1/snaps").empty());
    EXPECT_TRUE(attributesOf("/volume1/missing").empty());
}

TEST(Storage, ReceivedSnapshotKeepsTheSendersIdentity) {
    TIDEWELL_IN_UNIT("256M", "256M");
    ASSERT_TRUE(
        sh("btrfs -q subvolume create /volume1/share && echo a > /volume1/share/f && "
           "btrfs -q subvolume snapshot -r /volume1/share /volume1/s1 && "
           "mkdir /volume2/dst && "
           "/usr/bin/btrfs -q send /volume1/s1 | /usr/bin/btrfs -q receive /volume2/dst"));
    std::map<std::string, std::string> sent = attributesOf("/volume1/s1");
    std::map<std::string, std::string> received = attributesOf("/volume2/dst/s1");
    ASSERT_FALSE(received.empty());
    EXPECT_NE(received["uuid"], sent["uuid"]);
    EXPECT_EQ(received["ruuid"], sent["ruuid"]);
}

TEST(Storage, ListingFindsNestedSubvolumesDeepestFirstAndOnlyBelowTheDirectory) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("cd /volume1 && mkdir -p r/tok other && btrfs -q subvolume create r/tok/a && "
           "btrfs -q subvolume create r/tok/a/b && mkdir r/tok/a/b/c && "
           "btrfs -q subvolume create r/tok/a/b/c/d && btrfs -q subvolume create r/tok/e && "
           "btrfs -q subvolume create other/x && btrfs -q subvolume create r/tokx"));
    int n = 0;
    std::vector<std::string> found = subvolumesBelow("/volume1", "/volume1/r/tok", &n);
    ASSERT_EQ(n, 4);
    ASSERT_EQ(found.size(), 4u);
    auto at = [&](const std::string &p) {
        return std::find(found.begin(), found.end(), p) - found.begin();
    };
    for (const char *p :
         {"/volume1/r/tok/a", "/volume1/r/tok/a/b", "/volume1/r/tok/a/b/c/d", "/volume1/r/tok/e"})
        EXPECT_LT(at(p), 4) << p;
    EXPECT_LT(at("/volume1/r/tok/a/b/c/d"), at("/volume1/r/tok/a/b"));
    EXPECT_LT(at("/volume1/r/tok/a/b"), at("/volume1/r/tok/a"));

    EXPECT_TRUE(subvolumesBelow("/volume1", "/volume1/r/tok/a/b/c/d", &n).empty());
    EXPECT_EQ(n, 0);
    subvolumesBelow("/volume1", "/etc", &n);
    EXPECT_EQ(n, -1);
    WLIBSZLIST *list = WLIBCSzListAlloc(1024);
    EXPECT_EQ(KESTBtrfsListSubvol(nullptr, "/volume1", &list), -1);
    WLIBCSzListFree(list);
}

TEST(Storage, DeletionRemovesNestedSubvolumesEvenBelowAReadOnlyOne) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("cd /volume1 && btrfs -q subvolume create s && btrfs -q subvolume create s/n && "
           "btrfs -q subvolume create s/n/m && echo x > s/n/m/f && "
           "btrfs property set s ro true && btrfs -q subvolume create keep && mkdir dir"));
    EXPECT_EQ(KESTBtrfsDeleteSubvolFaultTolerant("/volume1/s"), 0);
    EXPECT_NE(access("/volume1/s", F_OK), 0);
    EXPECT_TRUE(subvolumesBelow("/volume1", "/volume1").size() == 1u);
    EXPECT_EQ(KESTBtrfsIsSubVol("/volume1/keep"), 1);

    EXPECT_EQ(KESTBtrfsDeleteSubvolFaultTolerant("/volume1/s"), -1);
    EXPECT_EQ(KESTBtrfsDeleteSubvolFaultTolerant("/volume1/dir"), -1);
    EXPECT_EQ(access("/volume1/dir", F_OK), 0);
}

TEST(Storage, VolumeOfAPathIsTheVolumeMountHoldingItsRealLocation) {
    TIDEWELL_IN_UNIT("256M", "256M");
    ASSERT_TRUE(sh("mkdir -p /volume2/real && ln -s /volume2/real /volume1/link"));
    struct Case {
        const char *path;
        const char *volume;
    } cases[] = {
        {"/volume1", "/volume1"},
        {"/volume1/", "/volume1"},
        {"/volume1/a/not/yet/made", "/volume1"},
        {"/volume2/real", "/volume2"},
        {"/volume1/link/sub", "/volume2"},
        {"/volume1/../etc", "<none>"},
        {"/volume1/x/../../etc/passwd", "<none>"},
        {"/volume12/a", "<none>"},
        {"/volume", "<none>"},
        {"/tmp", "<none>"},
        {"volume1/a", "<none>"},
        {"", "<none>"},
    };
    for (const Case &c : cases) EXPECT_EQ(volumeOf(c.path), c.volume) << c.path;
}

TEST(Storage, FileSystemTypeComesFromTheMountAndItsMagic) {
    TIDEWELL_IN_UNIT("256M");
    EXPECT_EQ(KESTGetFSType("/volume1", 0), FSTYPE_BTRFS);
    EXPECT_EQ(KESTGetFSType("/volume1/missing", 0), FSTYPE_ERR);
    EXPECT_EQ(KESTGetFSType("/tmp", 0), FSTYPE_EXT3);  // tmpfs counts as the system disk
    EXPECT_EQ(KESTGetFSType("/proc", 0), FSTYPE_UNKOWN);
    EXPECT_EQ(KESTGetFSType(nullptr, 0), FSTYPE_ERR);
}

}  // namespace
