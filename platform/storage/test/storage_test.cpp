// The storage layer over real btrfs volumes of a unit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "kest_btrfs.h"
#include "kest_mount_table_hold.h"
#include "kest_share.h"
#include "kest_snapshot.h"
#include "kest_volume.h"
#include "kestcore/error.h"
#include "support/in_unit.h"

namespace {

using TidewellTest::runCommand;

// Runs a bash script inside the unit; true when it exits 0.
bool sh(const std::string &script) {
    // With -e, a step that fails on its own ends the script, and a chain joined by && gives the
    // status of the step that broke it, so a half-built layout does not pass as ready.
    TidewellTest::RunResult r = runCommand({"bash", "-ec", script});
    // A fatal ASSERT needs a void function, so the failure is recorded here with the script's text
    // and the caller stops by wrapping the call in ASSERT_TRUE.
    EXPECT_EQ(r.status, 0) << script;
    return r.status == 0;
}

// Copies the attributes KESTSnapFillSubvolInfoWithPath reports into a map that outlives the table.
// A failed call leaves the map empty, which the tests read as "not a subvolume".
std::map<std::string, std::string> attributesOf(const std::string &path) {
    std::map<std::string, std::string> out;
    WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
    WLIBSZLIST *keys = WLIBCSzListAlloc(1024);
    // The key listing runs only after the fill succeeded; if either call fails, the loop is
    // skipped and both containers are still freed below.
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

// The caller keeps ownership of the table: only the key list made here is freed, and keys and
// values are copied into strings.
std::map<std::string, std::string> hashToMap(const WLIBSZHASH *hash) {
    std::map<std::string, std::string> out;
    WLIBSZLIST *keys = WLIBCSzListAlloc(1024);
    if (WLIBCSzHashEnumKey(hash, &keys) >= 0)
        for (int i = 0; i < keys->nItem; ++i) {
            const char *key = WLIBCSzListGet(keys, i);
            out[key] = WLIBCSzHashGetValue(hash, key);
        }
    WLIBCSzListFree(keys);
    return out;
}

// The metadata section of a share's snapshot; "error 0x...." when it cannot
// be read.
std::map<std::string, std::string> sectionOf(const KESTSHARE *share, const char *snap) {
    WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
    // A failed read becomes one entry, "error", holding the code in decimal, so 0x2000 appears as
    // "8192". The code is fetched before the table is freed, with no other call in between to
    // change it.
    std::map<std::string, std::string> out;
    if (KESTShareSnapMetaSectionGet(share, snap, &hash) == 0)
        out = hashToMap(hash);
    else
        out["error"] = std::to_string(WLIBCErrGet());
    WLIBCSzHashFree(hash);
    return out;
}

// Runs work in n processes at once; true when it succeeded in all.
bool inProcesses(int n, const std::function<bool()> &work) {
    std::vector<pid_t> children;
    for (int p = 0; p < n; ++p) {
        const pid_t pid = fork();
        // The child leaves through _exit, so it never returns into the test runner, runs no exit
        // handlers and flushes no output buffers copied from the parent. Its exit status is the
        // only result the parent sees, so work must report failure through its return value.
        if (pid == 0) _exit(work() ? 0 : 1);
        // A failed fork is not stored, because waitpid on -1 would wait for any child. The size
        // check below turns the missing process into a failure.
        if (pid > 0) children.push_back(pid);
    }
    bool ok = static_cast<int>(children.size()) == n;
    for (pid_t pid : children) {
        int status = 0;
        // waitpid stands first and ok last, so each child is reaped even after an earlier one
        // failed. A child killed by a signal fails WIFEXITED and counts as a failure.
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

// Returns the listed paths and, if result is given, the raw return value. That value separates an
// empty directory (0) from a refused call (-1), which an empty vector alone could not.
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

// The volume of the share's record, or "<none>" when the lookup fails.
std::string shareVolume(const char *name) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name, &share) != 0) return "<none>";
    // The volume is copied out before KESTShareFree releases the record it is stored in.
    const std::string volume = share->szVolume;
    KESTShareFree(share);
    return volume;
}

TEST(Storage, SubvolumeTestAnswersOnlyForSubvolumeRoots) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("cd /volume1 && btrfs -q subvolume create sv && mkdir sv/dir plain && "
           "touch file"));
    // A subvolume root answers 1, with or without a trailing slash. Ordinary directories, files,
    // missing paths, a path running through a file and a directory off the volume answer 0, not an
    // error.
    struct Case {
        const char *path;
        int expected;
    } cases[] = {
        {"/volume1", 1},         {"/volume1/sv", 1},     {"/volume1/sv/", 1},
        {"/volume1/sv/dir", 0},  {"/volume1/plain", 0},  {"/volume1/file", 0},
        {"/volume1/missing", 0}, {"/volume1/file/x", 0}, {"/tmp", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(KESTBtrfsIsSubVol(c.path), c.expected) << c.path;
    // Null and relative paths give -1, which keeps a bad argument apart from the plain "no" of 0.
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
    // The destination is taken by the snapshot made one line above, so the second attempt must
    // fail. The next call fails for another reason: its source is a plain directory, not a
    // subvolume.
    EXPECT_EQ(KESTBtrfsSnapshotTake("/volume1/share", "/volume1/snaps/rw"), -1);
    EXPECT_EQ(KESTBtrfsSnapshotTake("/volume1/snaps", "/volume1/snaps/x"), -1);

    EXPECT_NE(access("/volume1/snaps/ro/f", F_OK), -1);
    // The writes run as commands in the unit, so the read-only state is tested by its effect, not
    // just by the attribute checked further down.
    EXPECT_NE(runCommand({"touch", "/volume1/snaps/ro/new"}).status, 0);
    EXPECT_EQ(runCommand({"touch", "/volume1/snaps/rw/new"}).status, 0);

    std::map<std::string, std::string> share = attributesOf("/volume1/share");
    std::map<std::string, std::string> ro = attributesOf("/volume1/snaps/ro");
    // The count is taken before any lookup, because operator[] on a map adds a missing key with an
    // empty value. Without it, an absent puuid would pass the empty check below.
    ASSERT_EQ(share.size(), 7u);
    EXPECT_EQ(share["snap_size"], "5");
    // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all.
    EXPECT_EQ(share["uuid"].size(), 36u);
    EXPECT_EQ(share["puuid"], "");
    // Never received: the identity is the subvolume's own UUID.
    EXPECT_EQ(share["ruuid"], share["uuid"]);
    EXPECT_EQ(share["readonly"], "0");
    // The snapshot's parent is the share it was taken from. Its ruuid is still its own, since a
    // local snapshot has not been received from anywhere.
    EXPECT_EQ(ro["puuid"], share["uuid"]);
    EXPECT_EQ(ro["ruuid"], ro["uuid"]);
    EXPECT_EQ(ro["readonly"], "1");
    EXPECT_NE(ro["uuid"], share["uuid"]);
    EXPECT_TRUE(attributesOf("/volume1/snaps").empty());
    EXPECT_TRUE(attributesOf("/volume1/missing").empty());
}

TEST(Storage, ReceivedSnapshotKeepsTheSendersIdentity) {
    TIDEWELL_IN_UNIT("256M", "256M");
    // btrfs send accepts only read-only subvolumes, hence snapshot -r. The status of the pipeline
    // is that of receive, its last command.
    ASSERT_TRUE(
        sh("btrfs -q subvolume create /volume1/share && echo a > /volume1/share/f && "
           "btrfs -q subvolume snapshot -r /volume1/share /volume1/s1 && "
           "mkdir /volume2/dst && "
           "/usr/bin/btrfs -q send /volume1/s1 | /usr/bin/btrfs -q receive /volume2/dst"));
    std::map<std::string, std::string> sent = attributesOf("/volume1/s1");
    std::map<std::string, std::string> received = attributesOf("/volume2/dst/s1");
    ASSERT_FALSE(received.empty());
    // The received copy is a new subvolume with a UUID of its own. What ties it to the original is
    // ruuid, which on the sending side is simply that snapshot's own UUID.
    EXPECT_NE(received["uuid"], sent["uuid"]);
    EXPECT_EQ(received["ruuid"], sent["ruuid"]);
}

TEST(Storage, ListingFindsNestedSubvolumesDeepestFirstAndOnlyBelowTheDirectory) {
    TIDEWELL_IN_UNIT("256M");
    // Six subvolumes are made and four lie below r/tok. The one in other is outside, and r/tokx
    // shares the text "r/tok" without being inside it, so a plain prefix comparison would wrongly
    // count it.
    ASSERT_TRUE(
        sh("cd /volume1 && mkdir -p r/tok other && btrfs -q subvolume create r/tok/a && "
           "btrfs -q subvolume create r/tok/a/b && mkdir r/tok/a/b/c && "
           "btrfs -q subvolume create r/tok/a/b/c/d && btrfs -q subvolume create r/tok/e && "
           "btrfs -q subvolume create other/x && btrfs -q subvolume create r/tokx"));
    int n = 0;
    std::vector<std::string> found = subvolumesBelow("/volume1", "/volume1/r/tok", &n);
    ASSERT_EQ(n, 4);
    ASSERT_EQ(found.size(), 4u);
    // Gives a path's position in the list. A path that was not found gives the list's size, 4, so
    // the check for less than 4 proves it is present.
    auto at = [&](const std::string &p) {
        return std::find(found.begin(), found.end(), p) - found.begin();
    };
    for (const char *p :
         {"/volume1/r/tok/a", "/volume1/r/tok/a/b", "/volume1/r/tok/a/b/c/d", "/volume1/r/tok/e"})
        EXPECT_LT(at(p), 4) << p;
    // A nested subvolume must come before the one that holds it, so that working through the list
    // in order reaches children first. The sibling r/tok/e has no required place.
    EXPECT_LT(at("/volume1/r/tok/a/b/c/d"), at("/volume1/r/tok/a/b"));
    EXPECT_LT(at("/volume1/r/tok/a/b"), at("/volume1/r/tok/a"));

    // The directory asked about is itself a subvolume, yet the answer is 0 entries: the listing
    // covers what lies below it, not the directory itself.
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
    // The read-only flag is set on the outer subvolume last, because nothing could be created in
    // it afterwards. Deleting n then means removing an entry from a read-only parent.
    ASSERT_TRUE(
        sh("cd /volume1 && btrfs -q subvolume create s && btrfs -q subvolume create s/n && "
           "btrfs -q subvolume create s/n/m && echo x > s/n/m/f && "
           "btrfs property set s ro true && btrfs -q subvolume create keep && mkdir dir"));
    EXPECT_EQ(KESTBtrfsDeleteSubvolFaultTolerant("/volume1/s"), 0);
    EXPECT_NE(access("/volume1/s", F_OK), 0);
    // Of the four subvolumes made, keep is the one left, so the deletion took both nested levels
    // and nothing beside them.
    EXPECT_TRUE(subvolumesBelow("/volume1", "/volume1").size() == 1u);
    EXPECT_EQ(KESTBtrfsIsSubVol("/volume1/keep"), 1);

    // Despite the function's name, a path that no longer exists is an error. A plain directory is
    // refused too, and stays in place.
    EXPECT_EQ(KESTBtrfsDeleteSubvolFaultTolerant("/volume1/s"), -1);
    EXPECT_EQ(KESTBtrfsDeleteSubvolFaultTolerant("/volume1/dir"), -1);
    EXPECT_EQ(access("/volume1/dir", F_OK), 0);
}

TEST(Storage, VolumeOfAPathIsTheVolumeMountHoldingItsRealLocation) {
    TIDEWELL_IN_UNIT("256M", "256M");
    ASSERT_TRUE(sh("mkdir -p /volume2/real && ln -s /volume2/real /volume1/link"));
    // The path need not exist, but symbolic links and ".." count: /volume1/link/sub belongs to
    // /volume2, where the link leads, and /volume1/../etc to no volume. /volume12/a must not match
    // /volume1 by its first letters.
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
    // A missing path gives FSTYPE_ERR, while an existing mount of another kind, such as /proc,
    // gives FSTYPE_UNKOWN.
    EXPECT_EQ(KESTGetFSType("/volume1/missing", 0), FSTYPE_ERR);
    EXPECT_EQ(KESTGetFSType("/tmp", 0), FSTYPE_EXT3);  // tmpfs counts as the system disk
    EXPECT_EQ(KESTGetFSType("/proc", 0), FSTYPE_UNKOWN);
    EXPECT_EQ(KESTGetFSType(nullptr, 0), FSTYPE_ERR);
}

// A volume's record comes from its own mount: a read-only remount shows, a
// path below the mount point or an unmounted name is no volume.
TEST(Storage, VolumeInfoDescribesOnlyMountedVolumesByTheirMountPoint) {
    TIDEWELL_IN_UNIT("256M", "64M:ext4");
    KESTVOLInfo info{};
    ASSERT_EQ(KESTMountVolInfoGet("/volume1", &info), 0);
    EXPECT_EQ(info.svi_id, 1);
    EXPECT_EQ(info.svi_loc, DEV_LOC_INTERNAL);
    EXPECT_EQ(info.svi_fsType, FSTYPE_BTRFS);
    EXPECT_EQ(info.svi_mounted, 1);
    EXPECT_EQ(info.svi_writeable, 1);
    EXPECT_STREQ(info.svi_mountpoint, "/volume1");
    // 100ULL << 20 is 100 MiB, a loose lower bound for a 256M volume that leaves room for file
    // system overhead.
    EXPECT_GT(info.svi_totalsize, 100ULL << 20);
    EXPECT_LE(info.svi_freesize, info.svi_totalsize);

    KESTVOLInfo ext{};
    ASSERT_EQ(KESTMountVolInfoGet("/volume2", &ext), 0);
    EXPECT_EQ(ext.svi_id, 2);
    EXPECT_EQ(ext.svi_fsType, FSTYPE_EXT4);
    ASSERT_TRUE(sh("mount -o remount,ro /volume2"));
    // The same record is filled again after the remount; svi_writeable must drop to 0, so the flag
    // follows the present mount state.
    ASSERT_EQ(KESTMountVolInfoGet("/volume2", &ext), 0);
    EXPECT_EQ(ext.svi_writeable, 0);

    ASSERT_TRUE(sh("mkdir -p /volume1/share /volume7"));
    // /volume7 exists as a directory with nothing mounted on it, /volume9 was never made, and "/"
    // is a mount point but not a volume.
    for (const char *path : {"/volume1/share", "/volume7", "/volume9", "/", "volume1"})
        EXPECT_EQ(KESTMountVolInfoGet(path, &info), -1) << path;
    EXPECT_EQ(KESTMountVolInfoGet(nullptr, &info), -1);
}

TEST(StorageShare, LookupFindsSharesOnVolumesAndLocksCountPerOwnerAcrossProcesses) {
    TIDEWELL_IN_UNIT("256M", "256M");
    ASSERT_TRUE(
        sh("btrfs -q subvolume create /volume1/share1 && mkdir /volume2/share2 && "
           "touch /volume1/file && ln -s /volume1/share1 /volume1/link && mkdir /tmp/volume3"));
    // Two errors are kept apart: 0x1400 for an acceptable name with no share directory behind it,
    // including a file or a link, and 0x0D00 for a name refused as such, being empty, starting
    // with a dot or "@", or containing a slash.
    struct Lookup {
        const char *name;
        const char *path;  // nullptr: refused
        int error;
    } lookups[] = {
        {"share1", "/volume1/share1", 0}, {"share2", "/volume2/share2", 0},
        {"missing", nullptr, 0x1400},     {"file", nullptr, 0x1400},
        {"link", nullptr, 0x1400},        {"", nullptr, 0x0D00},
        {".", nullptr, 0x0D00},           {"..", nullptr, 0x0D00},
        {"share1/..", nullptr, 0x0D00},   {"../tmp", nullptr, 0x0D00},
        {"@sharesnap", nullptr, 0x0D00},  {".share1", nullptr, 0x0D00},
    };
    for (const Lookup &l : lookups) {
        SCOPED_TRACE(l.name);
        PKESTSHARE share = nullptr;
        const int rc = KESTShareGet(l.name, &share);
        if (l.path == nullptr) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(share, nullptr);
            // The error code is read before any other library call that might replace it.
            EXPECT_EQ(WLIBCErrGet(), l.error);
            continue;
        }
        ASSERT_EQ(rc, 0);
        ASSERT_NE(share, nullptr);
        EXPECT_STREQ(share->szName, l.name);
        EXPECT_EQ(std::string(share->szPath), l.path);
        // The first 8 characters of the path are the volume: "/volume1/share1" gives "/volume1".
        EXPECT_EQ(std::string(share->szVolume), std::string(l.path).substr(0, 8));
        KESTShareFree(share);
    }
    PKESTSHARE unset = nullptr;
    EXPECT_EQ(KESTShareGet(std::string(256, 'a').c_str(), &unset), -1);
    EXPECT_EQ(KESTShareGet("share1", nullptr), -1);
    KESTShareFree(nullptr);

    PKESTSHARE share = nullptr;
    ASSERT_EQ(KESTShareGet("share1", &share), 0);
    // Many processes raise one snapshot's count at once; none is lost, and
    // every process sees what the others left.
    const int kProcesses = 6, kRaises = 20;
    // Each child works on its own copy of share, so the counts can only add up if they are kept
    // outside process memory and each change is made under exclusion. Six processes with 20 raises
    // give 120 for share_replica and 6 for other.
    EXPECT_TRUE(inProcesses(kProcesses, [&]() {
        bool ok = KESTShareSnapSysLockIncrement(share, "s1", "other") == 0;
        for (int i = 0; i < kRaises; ++i)
            ok = KESTShareSnapSysLockIncrement(share, "s1", "share_replica") == 0 && ok;
        return ok;
    }));
    EXPECT_EQ(KESTShareSnapSysLockCount(share, "s1", "share_replica"), kProcesses * kRaises);
    EXPECT_EQ(KESTShareSnapSysLockCount(share, "s1", "other"), kProcesses);
    EXPECT_EQ(KESTShareSnapSysLockCount(share, "s2", "share_replica"), 0);

    // Lowering is per owner and stops at 0.
    EXPECT_TRUE(inProcesses(kProcesses, [&]() {
        bool ok = true;
        for (int i = 0; i < kRaises; ++i)
            ok = KESTShareSnapSysLockDecrement(share, "s1", "share_replica") == 0 && ok;
        return ok;
    }));
    EXPECT_EQ(KESTShareSnapSysLockCount(share, "s1", "share_replica"), 0);
    // Lowering a count already at 0 succeeds and leaves it there. The raise that follows must give
    // 1, which shows that no negative count was stored.
    EXPECT_EQ(KESTShareSnapSysLockDecrement(share, "s1", "share_replica"), 0);
    EXPECT_EQ(KESTShareSnapSysLockCount(share, "s1", "share_replica"), 0);
    EXPECT_EQ(KESTShareSnapSysLockIncrement(share, "s1", "share_replica"), 0);
    EXPECT_EQ(KESTShareSnapSysLockCount(share, "s1", "share_replica"), 1);
    EXPECT_EQ(KESTShareSnapSysLockCount(share, "s1", "other"), kProcesses);

    // Counts belong to their share.
    PKESTSHARE second = nullptr;
    ASSERT_EQ(KESTShareGet("share2", &second), 0);
    EXPECT_EQ(KESTShareSnapSysLockCount(second, "s1", "share_replica"), 0);
    KESTShareFree(second);

    // For a refused snapshot name the count is -1 rather than 0, so a caller can tell a bad
    // request from an unlocked snapshot.
    for (const char *bad : {"", ".", "..", "a/b"}) {
        EXPECT_EQ(KESTShareSnapSysLockIncrement(share, bad, "share_replica"), -1) << bad;
        EXPECT_EQ(KESTShareSnapSysLockCount(share, bad, "share_replica"), -1) << bad;
    }
    EXPECT_EQ(KESTShareSnapSysLockIncrement(share, "s1", ""), -1);
    EXPECT_EQ(KESTShareSnapSysLockIncrement(nullptr, "s1", "share_replica"), -1);
    // The refused calls above must leave the existing count as it was.
    EXPECT_EQ(KESTShareSnapSysLockCount(share, "s1", "share_replica"), 1);
    KESTShareFree(share);
}

// A hold keeps the table of its own thread as it was when it began, until it
// ends; other threads and every lookup after it read the table afresh.
TEST(StorageShare, LookupsUnderAMountTableHoldSeeTheTableOfItsStart) {
    TIDEWELL_IN_UNIT("256M", "256M");
    // The device name is saved before the unmount, because findmnt can no longer look it up by
    // mount point afterwards.
    ASSERT_TRUE(
        sh("mkdir /volume1/one /volume2/two && findmnt -no SOURCE /volume2 > /run/dev2 && "
           "umount /volume2"));
    const std::string mountTwo = "mount $(cat /run/dev2) /volume2";
    EXPECT_EQ(shareVolume("two"), "<none>");
    {
        // The hold lasts as long as this object, so the inner braces decide when it ends. /volume2
        // is mounted after it begins, which makes the mount invisible to lookups in this thread.
        const KestStorage::MountTableHold hold;
        ASSERT_TRUE(sh(mountTwo));
        EXPECT_EQ(shareVolume("one"), "/volume1");
        EXPECT_EQ(shareVolume("two"), "<none>");
        EXPECT_EQ(volumeOf("/volume2/two"), "<none>");
        std::string otherThread;
        // The join comes before the result is read, since the thread writes to a local variable
        // captured by reference.
        std::thread([&] { otherThread = shareVolume("two"); }).join();
        EXPECT_EQ(otherThread, "/volume2");
        {
            // An inner hold neither reads the table again nor ends the outer one.
            const KestStorage::MountTableHold inner;
            EXPECT_EQ(shareVolume("two"), "<none>");
        }
        // Checked again once the inner hold is gone: the outer one must still show the old table.
        EXPECT_EQ(shareVolume("two"), "<none>");
    }
    EXPECT_EQ(shareVolume("two"), "/volume2");
    EXPECT_EQ(volumeOf("/volume2/two"), "/volume2");
}

TEST(StorageShare, MetadataSectionsKeepAwkwardTextAndReplaceWhole) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("btrfs -q subvolume create /volume1/share1"));
    PKESTSHARE share = nullptr;
    ASSERT_EQ(KESTShareGet("share1", &share), 0);

    // These values would break a line-based or section-based text format: newlines, "=", brackets,
    // quotes, comment signs, padding and control bytes. The latin1 entry is not valid UTF-8, and
    // the empty value must come back as present, not missing.
    const std::map<std::string, std::string> awkward = {
        {"desc", "two\nlines [not a section]\n"},
        {"eq", "a=b=c"},
        {"quotes", "\"'\\ \\n"},
        {"[brackets]", "]["},
        {"key with spaces", "  padded\t"},
        {"unicode", "snapsh\xc3\xb8t \xe2\x9c\x93"},
        {"latin1", "\xe9t\xe9"},
        {"control", "\x01\x1f\x7f"},
        {"empty", ""},
        {"#comment", ";x"},
        {"long", std::string(20000, 'x')},
    };
    WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
    for (const auto &kv : awkward)
        ASSERT_GE(WLIBCSzHashSetValue(&hash, kv.first.c_str(), kv.second.c_str()), 0);
    ASSERT_EQ(KESTShareSnapMetaSectionAdd(share, "s1", hash), 0);
    WLIBCSzHashFree(hash);
    EXPECT_EQ(sectionOf(share, "s1"), awkward);

    // Another snapshot's section stands beside it; a second add replaces the
    // first section whole.
    hash = WLIBCSzHashAlloc(1024);
    ASSERT_GE(WLIBCSzHashSetValue(&hash, "desc", "other"), 0);
    ASSERT_EQ(KESTShareSnapMetaSectionAdd(share, "s2", hash), 0);
    EXPECT_EQ(sectionOf(share, "s1"), awkward);
    // s1 goes from eleven keys to the single desc. Had the sections been merged, the other ten
    // would still be there.
    ASSERT_EQ(KESTShareSnapMetaSectionAdd(share, "s1", hash), 0);
    WLIBCSzHashFree(hash);
    const std::map<std::string, std::string> other = {{"desc", "other"}};
    EXPECT_EQ(sectionOf(share, "s1"), other);
    EXPECT_EQ(sectionOf(share, "s2"), other);

    // Defaults fill only what is missing.
    hash = WLIBCSzHashAlloc(1024);
    ASSERT_GE(WLIBCSzHashSetValue(&hash, "desc", "mine"), 0);
    // The existing desc keeps its value "mine", and the missing lock is added as "false".
    ASSERT_EQ(KESTShareSnapDefaultAttr(&hash), 0);
    const std::map<std::string, std::string> filled = {{"desc", "mine"}, {"lock", "false"}};
    EXPECT_EQ(hashToMap(hash), filled);
    WLIBCSzHashFree(hash);
    EXPECT_EQ(KESTShareSnapDefaultAttr(nullptr), -1);

    // sectionOf stores error codes in decimal, so the expected text is built the same way from
    // 0x2000, the code for a snapshot without a section.
    const std::map<std::string, std::string> none = {{"error", std::to_string(0x2000)}};
    EXPECT_EQ(sectionOf(share, "s3"), none);
    hash = WLIBCSzHashAlloc(1024);
    for (const char *bad : {"", "..", "a/b"}) {
        EXPECT_EQ(KESTShareSnapMetaSectionAdd(share, bad, hash), -1) << bad;
        EXPECT_EQ(KESTShareSnapMetaSectionGet(share, bad, &hash), -1) << bad;
    }
    // A null table is refused instead of being taken as an empty section; the check below shows
    // that s1 still holds its old content.
    EXPECT_EQ(KESTShareSnapMetaSectionAdd(share, "s1", nullptr), -1);
    WLIBCSzHashFree(hash);
    EXPECT_EQ(sectionOf(share, "s1"), other);
    KESTShareFree(share);
}

}  // namespace
