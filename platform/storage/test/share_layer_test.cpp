// Shares, share snapshots and volume snapshots of the storage layer, made and
// changed the way an administrator does (the layer's command) and read back
// through the calls, in units over real btrfs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kest_btrfs.h"
#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kest_volume.h"
#include "kest_volume_snapshot.h"
#include "kestcore/error.h"
#include "kestcore/platform_mresult.h"
#include "kestcore/platform_share.h"
#include "support/in_unit.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace {

using TidewellTest::runCommand;

// With -e the script stops at its first failing command, but a pipeline counts only by its last
// one. The failure is recorded here with the output; the result lets a caller stop its test with
// ASSERT_TRUE.
bool sh(const std::string &script) {
    TidewellTest::RunResult r = runCommand({"bash", "-ec", script});
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
    return r.status == 0;
}

// Runs the layer's command; its exit status.
int storage(const std::vector<std::string> &args) {
    // Does not expect success itself, since several tests want the command to refuse with status
    // 1.
    std::vector<std::string> argv = {"kest-storage"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv).status;
}

// The opened share, released at the end of the scope.
struct Share {
    PKESTSHARE record = nullptr;
    // EXPECT_ rather than ASSERT_, because a fatal assertion returns from its function and cannot
    // be used in a constructor.
    explicit Share(const char *name) { EXPECT_EQ(KESTShareGet(name, &record), 0) << name; }
    ~Share() { KESTShareFree(record); }
};

// Tries a real write instead of reading flags. When it succeeds, the file "probe" stays behind in
// dir.
bool writable(const std::string &dir) { return runCommand({"touch", dir + "/probe"}).status == 0; }

// Copies the attributes into a map so that tests can compare plain strings. When the listing fails
// the map stays empty, which is how a missing snapshot shows.
std::map<std::string, std::string> attrsOf(const KESTSHARE *share, const char *snap) {
    std::map<std::string, std::string> out;
    PWLIBSZHASH hash = WLIBCSzHashAlloc(1024);
    PWLIBSZLIST keys = WLIBCSzListAlloc(1024);
    if (KESTShareSnapAttrList(share, snap, &hash) == 0 && WLIBCSzHashEnumKey(hash, &keys) >= 0)
        for (int i = 0; i < keys->nItem; ++i)
            out[WLIBCSzListGet(keys, i)] = WLIBCSzHashGetValue(hash, WLIBCSzListGet(keys, i));
    WLIBCSzListFree(keys);
    WLIBCSzHashFree(hash);
    return out;
}

// Collects the names the listing hands to its fill callback.
int collect(const char *snap, const WLIBSZHASH *attrs, unsigned long arg) {
    // A UUID as text has 36 characters (32 hex digits and 4 hyphens). A snapshot without such a
    // "ruuid" gets "!" after its name, so the comparison of names in the test fails visibly.
    const char *ruuid = WLIBCSzHashGetValue(attrs, "ruuid");
    reinterpret_cast<std::vector<std::string> *>(arg)->push_back(
        std::string(snap) + (ruuid != nullptr && std::string(ruuid).size() == 36 ? "" : "!"));
    return 1;
}

// Lists snapshots through the selector calls: the callback first, then one selector for each
// attribute expression, then the optional time range. The names vector travels to collect() as an
// unsigned long, so it must outlive the listing. The count returned must equal the number of names
// the callback received.
std::vector<std::string> listed(const KESTSHARE *share, const std::vector<std::string> &attr,
                                const char *time = nullptr) {
    std::vector<std::string> names;
    PKESTSNAPENUM e = nullptr;
    EXPECT_EQ(KESTShareSnapSelectorAdd(&e, collect, reinterpret_cast<unsigned long>(&names)), 0);
    for (const std::string &a : attr) EXPECT_EQ(KESTShareSnapAttrSelector(&e, a.c_str()), 0) << a;
    if (time != nullptr) {
        EXPECT_EQ(KESTShareSnapTimeSelector(&e, time), 0);
    }
    const int count = KESTShareSnapList(share, &e);
    EXPECT_EQ(count, static_cast<int>(names.size()));
    KESTShareSnapEnumFree(e);
    return names;
}

// Deletes one share through the list call and checks that its single result entry agrees with the
// error record: 0 on success, else the same code. The record is read before the frees, and callers
// read it again afterwards.
int deleteShare(const char *name) {
    PWLIBSZLIST names = WLIBCSzListAlloc(512);
    PWLIBCMRESULT result = WLIBCMResultAlloc(1);
    WLIBCSzListPush(&names, name);
    const int rc = KESTShareDelete(names, 1, result);
    EXPECT_EQ(result->nItem, 1);
    EXPECT_EQ(result->pItems[0].err, rc == 0 ? 0 : WLIBCErrGet());
    WLIBCSzListFree(names);
    WLIBCMResultFree(result);
    return rc;
}

// Follows two owners through registering and releasing: the share must stay read-only while either
// remains, and become writable with the last release. The second half checks how the calls behave
// while another process holds the lock.
TEST(ShareLayer, RegistrationsMakeTheShareReadOnlyUntilEveryOwnerReleasedIt) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(storage({"share-create", "data", "volume1", "--comment", "all [ours]"}), 0);
    // The name is taken now, so creating it again must fail.
    EXPECT_EQ(storage({"share-create", "data", "volume1"}), 1);
    EXPECT_EQ(KESTBtrfsIsSubVol("/volume1/data"), 1);
    EXPECT_EQ(WLIBShareIsExist("data"), 1);
    EXPECT_EQ(WLIBShareIsExist("nothing"), 0);
    {
        Share share("data");
        EXPECT_STREQ(share.record->szComment, "all [ours]");
    }
    // 1 while nobody is registered; after the registrations below the same question answers 0 and
    // gives a reason that names an owner.
    EXPECT_EQ(KESTShareAttrReadOnlyCanReg("data", 0, nullptr), 1);
    ASSERT_EQ(storage({"share-register", "data", "share_replica_demote"}), 0);
    ASSERT_EQ(KESTShareAttrReadOnlyReg("data", "other", "key"), 0);
    EXPECT_EQ(KESTShareAttrReadOnlyIsRegBy("data", "other"), 1);
    EXPECT_EQ(KESTShareAttrReadOnlyIsRegBy("data", "nobody"), 0);
    char *reason = nullptr;
    EXPECT_EQ(KESTShareAttrReadOnlyCanReg("data", 0, &reason), 0);
    ASSERT_NE(reason, nullptr);
    EXPECT_NE(std::string(reason).find("share_replica_demote"), std::string::npos);
    // The reason text belongs to the caller, who releases it with free.
    free(reason);

    // touch fails here, but the pipeline has grep's status. Matching the message shows that the
    // write failed because of read-only state and not for some other cause.
    EXPECT_TRUE(sh("touch /volume1/data/f 2>&1 | grep -q 'Read-only file system'"));
    ASSERT_EQ(KESTShareAttrReadOnlyUnreg("data", "share_replica_demote"), 0);
    // "other" is still registered, so one release is not enough.
    EXPECT_FALSE(writable("/volume1/data"));
    ASSERT_EQ(storage({"share-unregister", "data", "other"}), 0);
    EXPECT_TRUE(writable("/volume1/data"));

    // Another process holds the share's registrations, until the test lets
    // go: busy, try again.
    const std::string lock = "/var/lib/kestshare/data/readonly.lock";
    // The command the lock holder runs: it keeps the lock until /tmp/release appears, with 60
    // seconds as its limit.
    const std::string hold =
        TidewellTest::shellWaitFor("the test to let go of the lock", 60, "[ -e /tmp/release ]");
    // Any old release file goes first, or the holder would let go at once. The holder runs in the
    // background, and the script waits until a non-blocking flock fails, which proves that the
    // lock is taken before the calls below try it.
    ASSERT_TRUE(sh("rm -f /tmp/release; (flock " + lock + " bash -c " +
                   TidewellTest::shellQuote(hold) + " >/dev/null 2>&1 &)\n" +
                   TidewellTest::shellWaitFor("another process to hold the lock", 30,
                                              "! flock -n " + lock + " true")));
    EXPECT_EQ(KESTShareAttrReadOnlyReg("data", "other", "key"), -1);
    // Busy has its own code, so that callers can tell "try again" from a real failure; retried()
    // below depends on it.
    EXPECT_EQ(WLIBCErrGet(), 0x0400);
    EXPECT_EQ(KESTShareAttrReadOnlyUnreg("data", "other"), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0400);
    // Waits until the lock can be had, because the holder needs a moment to notice the release
    // file and the next call would otherwise still be busy.
    ASSERT_TRUE(sh("touch /tmp/release; flock -w 30 " + lock + " true"));
    EXPECT_EQ(KESTShareAttrReadOnlyReg("data", "other", "key"), 0);
    EXPECT_FALSE(writable("/volume1/data"));
}

// Registers (or releases) owner, trying again while another process works
// on the registrations, as the replica code does (for half a minute at
// most: on a loaded machine the others may hold it long).
bool retried(bool reg, const std::string &owner) {
    // The steady clock does not jump when the system time is set, so the limit stays half a
    // minute.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        const int rc = reg ? KESTShareAttrReadOnlyReg("data", owner.c_str(), "k")
                           : KESTShareAttrReadOnlyUnreg("data", owner.c_str());
        if (rc == 0) return true;
        // Only busy (0x0400) is worth another try; other errors end the loop at once. The limit is
        // checked after an attempt, so there is at least one.
        if (WLIBCErrGet() != 0x0400 || std::chrono::steady_clock::now() >= until) return false;
        usleep(10 * 1000);
    }
}

// Runs work(i) in n processes at once; true when all succeeded.
bool inProcesses(int n, const std::function<bool(int)> &work) {
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        const pid_t pid = fork();
        // _exit ends the child without running the exit handlers or flushing the output buffers it
        // copied from the test process. Only its exit status reaches the parent, so work must
        // report through its result.
        if (pid == 0) _exit(work(i) ? 0 : 1);
        children.push_back(pid);
    }
    bool ok = true;
    for (pid_t pid : children) {
        int status = 0;
        // A failed fork is stored as -1, and the check of pid keeps waitpid from being called with
        // it, which would wait for an arbitrary child. ok stands last in the chain so that the
        // remaining children are still waited for after a failure.
        ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

// Eight processes register different owners in the same file at once. If two could read the old
// state and both write it back, one owner would be missing afterwards.
TEST(ShareLayer, ParallelRegistrationsAreNeverLost) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(storage({"share-create", "data", "volume1"}), 0);
    const int kOwners = 8;
    ASSERT_TRUE(inProcesses(kOwners, [](int i) { return retried(true, "o" + std::to_string(i)); }));
    for (int i = 0; i < kOwners; ++i)
        EXPECT_EQ(KESTShareAttrReadOnlyIsRegBy("data", ("o" + std::to_string(i)).c_str()), 1);
    EXPECT_FALSE(writable("/volume1/data"));
    // The index is shifted by one, so the seven processes release o1 to o7 and leave o0, which
    // alone must keep the share read-only.
    ASSERT_TRUE(inProcesses(kOwners - 1,
                            [](int i) { return retried(false, "o" + std::to_string(i + 1)); }));
    EXPECT_FALSE(writable("/volume1/data"));
    ASSERT_TRUE(retried(false, "o0"));
    EXPECT_TRUE(writable("/volume1/data"));
}

// Feeds malformed names to the calls for shares, volumes, snapshots and key files. The refusal
// must be the bad-argument code 0x0D00 where the code is checked, and the existing files must
// survive the attempts to delete.
TEST(ShareLayer, NamesThatAreNoShareVolumeOrSnapshotAreRefusedBeforeAnyPath) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(storage({"share-create", "data", "volume1"}), 0);
    ASSERT_EQ(storage({"snap-take", "share", "data", "s1"}), 0);
    // The hidden directory and the state directory "x" really exist, so a refusal cannot come from
    // their absence.
    ASSERT_TRUE(
        sh("mkdir -p /volume1/.hidden /var/lib/kestshare/x && touch /volume1/.hidden/keep"));
    // One character more than the 255 bytes Linux allows for a file name.
    const std::string longName(256, 'a');
    for (const char *bad : {"@sharesnap", ".hidden", "..", "a/b", "", longName.c_str()}) {
        SCOPED_TRACE(bad);
        PKESTSHARE share = nullptr;
        EXPECT_EQ(KESTShareGet(bad, &share), -1);
        EXPECT_EQ(WLIBCErrGet(), 0x0D00);
        EXPECT_EQ(KESTShareAttrReadOnlyReg(bad, "o", "k"), -1);
        EXPECT_EQ(WLIBCErrGet(), 0x0D00);
        EXPECT_EQ(KESTShareDefaultGet(bad, (std::string("/volume1/") + bad).c_str(), &share), -1);
        EXPECT_EQ(WLIBCErrGet(), 0x0D00);
        // -1 and not 0: a malformed name is a failure, not a share that happens to be absent.
        EXPECT_EQ(WLIBShareIsExist(bad), -1);
        EXPECT_EQ(deleteShare(bad), -1);
        EXPECT_EQ(WLIBCErrGet(), 0x0D00);
        // The same strings are no volume names either.
        EXPECT_EQ(KESTVolumeSnapCheckReachMaxSnapshot(bad), -1);
        EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    }
    // A path instead of a name, a volume that is not mounted, a name with a parent step, and one
    // without a number. The last argument asks for creation, so a name wrongly let through could
    // leave a directory behind.
    for (const char *bad : {"/volume1", "volume9", "volume1/..", "volumeX"}) {
        char dir[4096];
        EXPECT_EQ(KESTVolumeSnapGetOrCreateSnapDir(bad, dir, sizeof dir, 1), -1) << bad;
        EXPECT_EQ(WLIBCErrGet(), 0x0D00) << bad;
    }
    Share share("data");
    char path[4096];
    for (const char *bad : {"..", "../data", "", "."}) {
        EXPECT_EQ(KESTShareSnapGetSnapPath(share.record, bad, path, sizeof path), -1) << bad;
        EXPECT_EQ(KESTShareSnapSysLockIncrement(share.record, bad, "o"), -1) << bad;
    }
    // A record whose path was changed after opening is no share either.
    KESTSHARE forged = *share.record;
    // The name in the copy is still "data"; only the path differs, so the call must compare the
    // two rather than trust the record.
    snprintf(forged.szPath, sizeof forged.szPath, "/volume1/@sharesnap");
    EXPECT_EQ(KESTShareSnapGetOrCreateSnapDir(&forged, path, sizeof path, 0), -1);
    // Three wrong targets: a parent step inside the path, a file name other than "key" in an
    // existing state directory, and a path outside the state root.
    EXPECT_EQ(KESTShareEncKeyFileWrite("/var/lib/kestshare/../x/key", "s", "c"), -1);
    EXPECT_EQ(KESTShareEncKeyFileWrite("/var/lib/kestshare/x/other", "s", "c"), -1);
    EXPECT_EQ(KESTShareEncKeyFileWrite("/etc/key", "s", "c"), -1);
    // The deletions of ".hidden" and ".." above must not have touched this file.
    EXPECT_EQ(access("/volume1/.hidden/keep", F_OK), 0);
    EXPECT_EQ(KESTShareSnapGetSnapPath(share.record, "s1", path, sizeof path), 1);
    EXPECT_STREQ(path, "/volume1/@sharesnap/data/s1");
}

// Takes three snapshots of one share through listing, filters, metadata, locks, the limit and
// final deletion. Each part builds on the snapshots the earlier parts left, so the order of the
// blocks matters.
TEST(ShareLayer, SnapshotsListInNameOrderThroughFiltersAndLocksProtectThem) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(storage({"share-create", "data", "volume1"}), 0);
    Share share("data");
    char dir[4096] = "";
    // The directory is known before the first snapshot, without being made.
    ASSERT_EQ(KESTShareSnapGetOrCreateSnapDir(share.record, dir, sizeof dir, 0), 0);
    EXPECT_STREQ(dir, "/volume1/@sharesnap/data");
    EXPECT_NE(access(dir, F_OK), 0);
    EXPECT_EQ(KESTShareSnapCheckSupport(share.record, 0, 0), 0);
    ASSERT_TRUE(sh("echo hello > /volume1/data/f"));
    // Taken out of order on purpose: a listing by time would give b, a, c, while the expected one
    // is sorted by name.
    for (const char *snap : {"b", "a", "c"})
        ASSERT_EQ(storage({"snap-take", "share", "data", snap}), 0) << snap;
    ASSERT_EQ(storage({"snap-hide", "share", "data", "b"}), 0);

    EXPECT_EQ(listed(share.record, {}), (std::vector<std::string>{"a", "b", "c"}));
    // A leading "!" turns the condition round, so this leaves out the hidden b.
    EXPECT_EQ(listed(share.record, {"!hide==true"}), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(listed(share.record, {"hide==true"}), (std::vector<std::string>{"b"}));
    // An open range starting at "b": it includes b itself and has no upper end.
    EXPECT_EQ(listed(share.record, {}, "b~"), (std::vector<std::string>{"b", "c"}));
    std::map<std::string, std::string> a = attrsOf(share.record, "a");
    // The share holds only "hello" and its newline: 5 + 1 = 6 bytes.
    EXPECT_EQ(a["snap_size"], "6");
    EXPECT_EQ(a["hide"], "false");
    // A ruuid belongs to a single snapshot here, so the filter must find exactly a.
    EXPECT_EQ(listed(share.record, {"ruuid==" + a["ruuid"]}), (std::vector<std::string>{"a"}));
    EXPECT_EQ(attrsOf(share.record, "b")["hide"], "true");
    EXPECT_TRUE(attrsOf(share.record, "missing").empty());

    // Metadata stays data: a value that looks like a section adds nothing.
    PWLIBSZHASH meta = WLIBCSzHashAlloc(1024);
    // Read as lines of a section file, this value would start a section for snapshot c and hide
    // it. It must come back unchanged from a, and c must still be shown.
    WLIBCSzHashSetValue(&meta, "desc", "x\n[c]\nhide=true");
    ASSERT_EQ(KESTShareSnapMetaSectionAdd(share.record, "a", meta), 0);
    WLIBCSzHashFree(meta);
    EXPECT_EQ(attrsOf(share.record, "a")["desc"], "x\n[c]\nhide=true");
    EXPECT_EQ(attrsOf(share.record, "c")["hide"], "false");

    // Locks protect: no deletion of the snapshot, nor of the share.
    ASSERT_EQ(KESTShareSnapSysLockIncrement(share.record, "a", "share_replica_recv"), 0);
    ASSERT_EQ(KESTShareSnapSysLockIncrement(share.record, "a", "share_replica_recv"), 0);
    ASSERT_EQ(KESTShareSnapSysLockIncrement(share.record, "a", "share_replica_send"), 0);
    EXPECT_EQ(KESTShareSnapDelete(share.record, "a"), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0400);
    // One locked snapshot blocks the deletion of the whole share. That c still exists afterwards
    // shows that nothing was deleted before the refusal.
    EXPECT_EQ(storage({"share-delete", "data"}), 1);
    EXPECT_EQ(KESTShareSnapGetSnapPath(share.record, "c", nullptr, 0), 1);
    // Remove drops both counts of this owner in one call and leaves the other owner's lock, so a
    // is still protected.
    ASSERT_EQ(KESTShareSnapSysLockRemove(share.record, "a", "share_replica_recv"), 0);
    EXPECT_EQ(KESTShareSnapSysLockCount(share.record, "a", "share_replica_recv"), 0);
    EXPECT_EQ(KESTShareSnapSysLockCount(share.record, "a", "share_replica_send"), 1);
    EXPECT_EQ(KESTShareSnapDelete(share.record, "a"), -1);
    // The last count goes from 1 to 0, and only now can a be deleted.
    ASSERT_EQ(KESTShareSnapSysLockDecrement(share.record, "a", "share_replica_send"), 0);
    EXPECT_EQ(KESTShareSnapDelete(share.record, "a"), 0);
    EXPECT_EQ(listed(share.record, {}), (std::vector<std::string>{"b", "c"}));

    // The limit counts the snapshots there are.
    EXPECT_EQ(KESTShareSnapCheckReachMaxSnapshot(share.record), 0);
    // b and c are left, so a limit of 2 is already reached and the check fails.
    ASSERT_EQ(storage({"snap-limit", "share", "data", "2"}), 0);
    EXPECT_EQ(KESTShareSnapCheckReachMaxSnapshot(share.record), -1);

    ASSERT_EQ(storage({"share-delete", "data"}), 0);
    for (const char *gone :
         {"/volume1/data", "/volume1/@sharesnap/data", "/var/lib/kestshare/data"})
        EXPECT_NE(access(gone, F_OK), 0) << gone;
    // The directory common to all shares of the volume stays; only the share's own part goes.
    EXPECT_EQ(access("/volume1/@sharesnap", F_OK), 0);
}

// Sends a snapshot from one volume to another, restores the target share from it, and checks
// content, read-only state and snapshot identity. The restore runs once with a registered owner
// and once without.
TEST(ShareLayer, ARestoreShowsTheReceivedSnapshotAndKeepsTheShareReadOnly) {
    TIDEWELL_IN_UNIT("256M", "256M");
    ASSERT_EQ(storage({"share-create", "src", "volume1"}), 0);
    ASSERT_EQ(storage({"share-create", "dst", "volume2"}), 0);
    // The file "stale" exists only on the target, so the comparison after the restore fails if old
    // content is kept.
    ASSERT_TRUE(
        sh("mkdir -p /volume1/src/d && echo one > /volume1/src/d/f && "
           "echo two > /volume1/src/g && echo old > /volume2/dst/stale"));
    ASSERT_EQ(storage({"snap-take", "share", "src", "GMT+00-2026.01.01-00.00.00"}), 0);
    Share dst("dst");
    char dir[4096];
    // Creation is asked for here because btrfs receive needs an existing directory to put the
    // subvolume in.
    ASSERT_EQ(KESTShareSnapGetOrCreateSnapDir(dst.record, dir, sizeof dir, 1), 0);
    ASSERT_TRUE(
        sh("/usr/bin/btrfs -q send /volume1/@sharesnap/src/GMT+00-2026.01.01-00.00.00 | "
           "/usr/bin/btrfs -q receive /volume2/@sharesnap/dst"));
    Share src("src");
    const std::string snap = "GMT+00-2026.01.01-00.00.00";
    const std::string ruuid = attrsOf(src.record, snap.c_str())["ruuid"];
    ASSERT_EQ(ruuid.size(), 36u);
    // btrfs gives the received subvolume a UUID of its own, yet the attribute must answer the same
    // value on both sides, so that the two copies can be matched.
    EXPECT_EQ(attrsOf(dst.record, snap.c_str())["ruuid"], ruuid);

    ASSERT_EQ(KESTShareAttrReadOnlyReg("dst", "share_replica_demote", "k"), 0);
    ASSERT_EQ(KESTShareSnapRestoreNoReadOnlyReg(dst.record, snap.c_str(), 1), 0)
        << std::hex << WLIBCErrGet() << " " << WLIBCErrorGetFile() << ":" << std::dec
        << WLIBCErrorGetLine();
    // diff -r also reports files found on one side only, so this covers the removal of "stale".
    EXPECT_TRUE(sh("diff -r /volume2/dst /volume1/@sharesnap/src/" + snap));
    // The registration made before the restore must still hold for the new content.
    EXPECT_FALSE(writable("/volume2/dst"));
    // The share must still be a subvolume, not a directory with copied files, or no further
    // snapshot of it could be taken.
    EXPECT_EQ(KESTBtrfsIsSubVol("/volume2/dst"), 1);
    EXPECT_EQ(KESTShareSnapRestoreNoReadOnlyReg(dst.record, "missing", 1), -1);
    // The share's snapshots are its own: none passes for the copy the share
    // was restored from (a read-only snapshot would inherit its received
    // UUID), whether the share is read-only or writable.
    auto expectOwnSnapshot = [&](const char *name) {
        SCOPED_TRACE(name);
        ASSERT_EQ(storage({"snap-take", "share", "dst", name}), 0);
        const std::string own = attrsOf(dst.record, name)["ruuid"];
        EXPECT_EQ(own.size(), 36u);
        EXPECT_NE(own, ruuid);
        EXPECT_FALSE(writable("/volume2/@sharesnap/dst/" + std::string(name)));
    };
    // First case: the share is still registered, hence read-only.
    expectOwnSnapshot("GMT+00-2026.01.01-12.00.00");
    // Released, the restored share is an ordinary writable share.
    ASSERT_EQ(KESTShareAttrReadOnlyUnreg("dst", "share_replica_demote"), 0);
    EXPECT_TRUE(writable("/volume2/dst"));
    // No working copy with this name part may be left on the volume once the restore is done.
    EXPECT_TRUE(sh("! ls -A /volume2 | grep -q sharerestore"));
    expectOwnSnapshot("GMT+00-2026.01.02-00.00.00");
    // Unregistered, a restore leaves the share writable.
    ASSERT_TRUE(sh("echo new > /volume2/dst/g"));
    ASSERT_EQ(KESTShareSnapRestoreNoReadOnlyReg(dst.record, snap.c_str(), 1), 0);
    EXPECT_TRUE(sh("diff -r /volume2/dst /volume1/@sharesnap/src/" + snap));
    EXPECT_TRUE(writable("/volume2/dst"));
    expectOwnSnapshot("GMT+00-2026.01.03-00.00.00");
}

// Runs the volume calls through the same steps as the share calls: sorted listing, attributes,
// paths, locks, deletion and limit.
TEST(ShareLayer, VolumeSnapshotsAreTheTwinOfShareSnapshots) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("echo abc > /volume1/top"));
    // v2 is taken before v1, so the order expected below comes from the names.
    ASSERT_EQ(storage({"snap-take", "volume", "volume1", "v2"}), 0);
    ASSERT_EQ(storage({"snap-take", "volume", "volume1", "v1"}), 0);
    PWLIBSZLIST list = WLIBCSzListAlloc(1024);
    ASSERT_EQ(KESTVolumeSnapList("volume1", &list), 0);
    ASSERT_EQ(list->nItem, 2);
    EXPECT_STREQ(WLIBCSzListGet(list, 0), "v1");
    EXPECT_STREQ(WLIBCSzListGet(list, 1), "v2");
    WLIBCSzListFree(list);
    char buf[1024];
    ASSERT_EQ(KESTVolumeSnapAttrGet("volume1", "v1", "ruuid", buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf).size(), 36u);
    EXPECT_EQ(KESTVolumeSnapGetSnapPath("volume1", "v1", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "/volume1/@volumesnap/v1");
    // A snapshot of the volume holds the files at its top, so the file written before must be
    // found in it unchanged.
    EXPECT_TRUE(sh("cmp /volume1/top /volume1/@volumesnap/v1/top"));
    // A well-formed name without a snapshot answers 0; -1 is kept for failures.
    EXPECT_EQ(KESTVolumeSnapGetSnapPath("volume1", "v3", buf, sizeof buf), 0);
    EXPECT_EQ(KESTVolumeSnapCheckSupport("volume1", 0), 0);
    ASSERT_EQ(KESTVolumeSnapSysLockIncrement("volume1", "v1", "volume_replica"), 0);
    // The lock was set through the library call and the command must respect it, so both work on
    // the same stored counts.
    EXPECT_EQ(storage({"snap-delete", "volume", "volume1", "v1"}), 1);
    ASSERT_EQ(KESTVolumeSnapSysLockDecrement("volume1", "v1", "volume_replica"), 0);
    EXPECT_EQ(storage({"snap-delete", "volume", "volume1", "v1"}), 0);
    EXPECT_EQ(KESTVolumeSnapGetSnapPath("volume1", "v1", buf, sizeof buf), 0);
    // Only v2 is left, which already fills a limit of 1.
    ASSERT_EQ(storage({"snap-limit", "volume", "volume1", "1"}), 0);
    EXPECT_EQ(KESTVolumeSnapCheckReachMaxSnapshot("volume1"), -1);
}

// The second volume is ext4: a share there can be made, described and deleted, but the snapshot
// calls must refuse with 0xD900.
TEST(ShareLayer, AShareOnAnotherFileSystemExistsButHoldsNoSnapshots) {
    TIDEWELL_IN_UNIT("256M", "64M:ext4");
    ASSERT_EQ(storage({"share-create", "plain", "volume2"}), 0);
    ASSERT_EQ(storage({"volume-device", "volume2", "usb"}), 0);
    // An unknown device kind is refused, and the checks below still find the "usb" stored before.
    EXPECT_EQ(storage({"volume-device", "volume2", "floppy"}), 1);
    Share share("plain");
    EXPECT_STREQ(share.record->szPath, "/volume2/plain");
    EXPECT_EQ(KESTGetFSType("/volume2", 0), FSTYPE_EXT4);
    EXPECT_EQ(KESTShareSnapCheckSupport(share.record, 0, 0), -1);
    EXPECT_EQ(WLIBCErrGet(), 0xD900);
    EXPECT_EQ(KESTVolumeSnapCheckSupport("volume2", 0), -1);
    EXPECT_EQ(WLIBCErrGet(), 0xD900);
    EXPECT_EQ(storage({"snap-take", "share", "plain"}), 1);
    // Exactly one of the three device questions may say yes for this share.
    EXPECT_NE(BlShareIIsUsbSection("plain"), 0);
    EXPECT_EQ(KESTShareIsSdShare("plain"), 0);
    EXPECT_EQ(BlShareIIsSATASection("plain"), 0);
    ASSERT_TRUE(sh("echo x > /volume2/plain/f"));
    // On ext4 the share cannot be a subvolume, so its deletion has to remove an ordinary directory
    // with a file in it.
    ASSERT_EQ(storage({"share-delete", "plain"}), 0);
    EXPECT_NE(access("/volume2/plain", F_OK), 0);
}

// Stores key content for one share, reads it back, and writes it to a second share as a receiver
// would. File and directory modes are checked on the way.
TEST(ShareLayer, KeyFilesAreRootOnlyAndTheirContentTravelsAsGiven) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(storage({"share-create", "secret", "volume1"}), 0);
    // The content goes in through standard input, which keeps it out of the process arguments.
    // printf adds no newline, so the exact comparison below works.
    ASSERT_TRUE(sh("printf 'key-content-9f2' | kest-storage share-encryption secret on"));
    int encryption = 0;
    ASSERT_EQ(WLIBShareIsEncryptionGet("secret", &encryption), 0);
    EXPECT_EQ(encryption, 1);
    char path[4096], salt[64], content[1024];
    ASSERT_EQ(KESTShareEncKeyFileGet("secret", path, sizeof path), 0);
    ASSERT_EQ(KESTShareEncKeySaltGet("secret", salt, sizeof salt), 0);
    ASSERT_EQ(KESTShareEncDefaultKeyFileRead("secret", content, sizeof content), 0);
    EXPECT_STREQ(content, "key-content-9f2");
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    // The mask covers the special bits besides the permissions, so a stray setuid or sticky bit
    // would fail as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat("/var/lib/kestshare/secret", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // The receiving side writes a key file from the sender's content.
    ASSERT_EQ(storage({"share-create", "copy", "volume1"}), 0);
    char copyPath[4096], copySalt[64];
    ASSERT_EQ(KESTShareEncKeyFileGet("copy", copyPath, sizeof copyPath), 0);
    ASSERT_EQ(KESTShareEncKeySaltGet("copy", copySalt, sizeof copySalt), 0);
    // Each of the two shares has a salt of its own, so the receiver must write with its own salt
    // and not the sender's.
    EXPECT_STRNE(copySalt, salt);
    ASSERT_EQ(KESTShareEncKeyFileWrite(copyPath, copySalt, content), 0);
    ASSERT_EQ(KESTShareEncDefaultKeyFileRead("copy", content, sizeof content), 0);
    EXPECT_STREQ(content, "key-content-9f2");
}

// Checks creation options on btrfs itself, then sends a changed share record through the settings
// hash and back. A narrower request and a malformed number follow.
TEST(ShareLayer, SettingsTravelAsAHashAndCreationOptionsReachBtrfs) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(storage({"share-create", "packed", "volume1", "--compression"}), 0);
    EXPECT_TRUE(sh("/usr/bin/btrfs property get /volume1/packed compression | grep -q zstd"));
    // "C" is the no-copy-on-write flag of lsattr. Only the first column is searched, since the
    // path in the second could contain the letter too.
    EXPECT_TRUE(sh("lsattr -d /volume1/packed | cut -d' ' -f1 | grep -qv C"));
    // Without copy-on-write btrfs compresses nothing.
    ASSERT_EQ(storage({"share-create", "fast", "volume1", "--nocow", "--compression"}), 0);
    EXPECT_TRUE(sh("lsattr -d /volume1/fast | cut -d' ' -f1 | grep -q C"));
    EXPECT_TRUE(sh("! /usr/bin/btrfs property get /volume1/fast compression | grep -q zstd"));
    {
        Share packed("packed");
        EXPECT_EQ(packed.record->cow, 1);
        EXPECT_EQ(packed.record->compression, 1);
        Share share("fast");
        EXPECT_EQ(share.record->cow, 0);
        EXPECT_EQ(share.record->compression, 0);
        // The equals sign, newline and bracket would break a format of plain key=value lines, so
        // they show that the comment is carried as data.
        snprintf(share.record->szComment, sizeof share.record->szComment, "a=b\n[x]");
        snprintf(share.record->szSmbRw, sizeof share.record->szSmbRw, "@admins");
        share.record->status = 0x1022;
        ASSERT_EQ(KESTShareUpdate(share.record), 0);
        // 2^40 does not fit in 32 bits, so a quota cut to an int on the way would show below.
        ASSERT_EQ(KESTQuotaShareQuotaSet(share.record, 1ULL << 40), 0);
    }
    // Opens the share anew, so the values checked below come from stored state and not from the
    // record changed above.
    Share share("fast");
    PWLIBSZHASH hash = WLIBCSzHashAlloc(1024);
    ASSERT_EQ(KESTShareSnapShareInfoGetFromShare(share.record, &hash, 0x1FF), 0);
    PKESTSHAREINFO info = nullptr;
    ASSERT_EQ(KESTShareSnapShareInfoGetByHash(hash, &info), 0);
    // The request 0x1FF sets bits 0 to 8. The answer 0xFB lacks 0x04 and 0x100, so the mask tells
    // which settings are present and does not merely repeat the request.
    EXPECT_EQ(info->mask, 0xFBu);
    EXPECT_STREQ(info->szComment, "a=b\n[x]");
    EXPECT_STREQ(info->szSmbRw, "@admins");
    EXPECT_EQ(info->status, 0x1022u);
    EXPECT_EQ(info->quota, 1ULL << 40);
    EXPECT_EQ(info->cow, 0);
    KESTShareInfoFree(info);
    WLIBCSzHashFree(hash);
    // Only the asked settings go into the hash; a number that is no number
    // is refused.
    hash = WLIBCSzHashAlloc(1024);
    ASSERT_EQ(KESTShareSnapShareInfoGetFromShare(share.record, &hash, 0x20), 0);
    ASSERT_EQ(KESTShareSnapShareInfoGetByHash(hash, &info), 0);
    EXPECT_EQ(info->mask, 0x20u);
    KESTShareInfoFree(info);
    // A lenient parser would take the leading 12; the whole value must be refused.
    WLIBCSzHashSetValue(&hash, "status", "12abc");
    EXPECT_EQ(KESTShareSnapShareInfoGetByHash(hash, &info), -1);
    WLIBCSzHashFree(hash);
}

// Renames a share that has a snapshot and a lock. The new name must find both, which requires the
// directory, the snapshot directory and the state to move together.
TEST(ShareLayer, RenameMovesTheShareWithItsSnapshotsAndState) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(storage({"share-create", "old", "volume1"}), 0);
    ASSERT_EQ(storage({"share-create", "taken", "volume1"}), 0);
    ASSERT_EQ(storage({"snap-take", "share", "old", "s1"}), 0);
    {
        Share share("old");
        ASSERT_EQ(KESTShareSnapSysLockIncrement(share.record, "s1", "owner"), 0);
    }
    // Two refusals before the real rename: a name in use and the reserved snapshot directory name.
    // The rename after them shows that neither left "old" half moved.
    EXPECT_EQ(storage({"share-rename", "old", "taken"}), 1);
    EXPECT_EQ(storage({"share-rename", "old", "@sharesnap"}), 1);
    ASSERT_EQ(storage({"share-rename", "old", "new"}), 0);
    EXPECT_EQ(WLIBShareIsExist("old"), 0);
    Share share("new");
    EXPECT_EQ(KESTShareSnapGetSnapPath(share.record, "s1", nullptr, 0), 1);
    // Lock counts live in the state directory named after the share, so a count of 1 proves that
    // it moved as well.
    EXPECT_EQ(KESTShareSnapSysLockCount(share.record, "s1", "owner"), 1);
}

// A name taken on another volume is refused, and the share that holds it
// keeps its files, snapshots and settings.
TEST(ShareLayer, CreateRefusesANameThatAnotherVolumeHolds) {
    TIDEWELL_IN_UNIT("256M", "256M");
    ASSERT_EQ(storage({"share-create", "docs", "volume1"}), 0);
    ASSERT_TRUE(sh("echo kept > /volume1/docs/file"));
    ASSERT_EQ(storage({"snap-take", "share", "docs", "s1"}), 0);
    {
        Share share("docs");
        snprintf(share.record->szComment, sizeof share.record->szComment, "original");
        ASSERT_EQ(KESTShareUpdate(share.record), 0);
    }
    EXPECT_NE(storage({"share-create", "docs", "volume2"}), 0);
    // The refusal must come before anything is made on the second volume.
    EXPECT_TRUE(sh("test ! -e /volume2/docs"));
    Share share("docs");
    EXPECT_STREQ(share.record->szVolume, "/volume1");
    EXPECT_STREQ(share.record->szComment, "original");
    EXPECT_EQ(KESTShareSnapGetSnapPath(share.record, "s1", nullptr, 0), 1);
    EXPECT_TRUE(sh("grep -qx kept /volume1/docs/file"));
}

// Runs two plug-in actions and one notification, then compares the log files as whole text, so an
// extra line, a missing newline or another key order fails.
TEST(ShareLayer, PlugInActionsAndNotificationsLeaveOneLineEach) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(storage({"share-create", "data", "volume1"}), 0);
    Share share("data");
    PKESTPLUGIN plugins = nullptr;
    ASSERT_EQ(KESTShareSnapshotPluginInit(&plugins), 0);
    // No snapshot list is given here; the log must show an empty array for it, and not null.
    ASSERT_EQ(KESTShareSnapshotPluginAction(4, plugins, share.record, 0, nullptr, "RECEIVE", 0), 0);
    PWLIBSZLIST snaps = WLIBCSzListAlloc(1024);
    WLIBCSzListPush(&snaps, "s1");
    // The result 3024 is passed through to the log as given, next to the name of the one snapshot.
    ASSERT_EQ(KESTShareSnapshotPluginAction(5, plugins, share.record, 0, snaps, "RECEIVE", 3024),
              0);
    WLIBCSzListFree(snaps);
    WLIBPluginExit(plugins);
    PWLIBSZHASH hash = WLIBCSzHashAlloc(1024);
    WLIBCSzHashSetValue(&hash, "%SHARE%", "data");
    ASSERT_EQ(KESTSysNotifySendNotifiction("DREncShareReplicationSyncDone", hash), 0);
    WLIBCSzHashFree(hash);
    EXPECT_EQ(TidewellTest::readFile("/var/lib/kestshare/@log/plugin.log"),
              "{\"action\":4,\"flags\":0,\"operation\":\"RECEIVE\",\"result\":0,\"share\":"
              "\"data\",\"snapshots\":[]}\n"
              "{\"action\":5,\"flags\":0,\"operation\":\"RECEIVE\",\"result\":3024,\"share\":"
              "\"data\",\"snapshots\":[\"s1\"]}\n");
    EXPECT_EQ(TidewellTest::readFile("/var/lib/kestshare/@log/notify.log"),
              "{\"tag\":\"DREncShareReplicationSyncDone\",\"values\":{\"%SHARE%\":\"data\"}}\n");
}

}  // namespace

namespace {

// Lists shares across two volumes and puts look-alikes beside them that must be left out.
TEST(ShareLayer, EnumListsTheShareDirectoriesOfEveryMountedVolume) {
    TIDEWELL_IN_UNIT("256M", "256M");
    ASSERT_EQ(storage({"share-create", "media", "volume1"}), 0);
    ASSERT_EQ(storage({"share-create", "archive", "volume2"}), 0);
    ASSERT_EQ(storage({"share-create", "data", "volume1"}), 0);
    ASSERT_EQ(storage({"snap-take", "share", "data", "s1"}), 0);
    // None of these is a share: hidden, the layer's own, a file, a link, an
    // unmounted "volume".
    ASSERT_TRUE(
        sh("mkdir -p /volume1/.hidden /volume9/ghost && touch /volume1/file && "
           "ln -s /volume1/data /volume2/link"));
    // Starts as null: the call supplies the list, and the caller frees it.
    PWLIBSZLIST names = nullptr;
    ASSERT_EQ(KESTShareEnum(&names), 0);
    std::vector<std::string> got;
    for (int i = 0; i < names->nItem; ++i) got.push_back(WLIBCSzListGet(names, i));
    WLIBCSzListFree(names);
    // Created as media, archive, data on different volumes, they come back in one order by name
    // and not volume by volume.
    EXPECT_EQ(got, (std::vector<std::string>{"archive", "data", "media"}));
    // Without a place to put the list, the call must fail instead of writing through the null
    // pointer.
    EXPECT_EQ(KESTShareEnum(nullptr), -1);
}

}  // namespace
