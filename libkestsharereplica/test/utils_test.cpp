// Share utilities, the receiving side's share creation and the snapshot
// metadata, on real btrfs shares of a unit made the way an administrator does
// (the storage layer's command).
#include "kestsharereplica/utils.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "handles.h"
#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kestbtrfsreplica/replica_conf_updater.h"
#include "kestcore/platform_share.h"
#include "kestsharereplica/error_code.h"
#include "snap_meta_file.h"
#include "support/in_unit.h"

namespace {

using KestShareReplica::Utils;
using namespace KestShareReplica::ERR;
using TidewellTest::runCommand;

// Under bash -e the first failing command ends the script with its status, but in a pipeline only
// the last command counts because pipefail is not set. A failure is recorded without stopping the
// test, so callers whose later steps need the setup wrap the call in ASSERT_TRUE.
bool sh(const std::string &script) {
    TidewellTest::RunResult r = runCommand({"bash", "-ec", script});
    EXPECT_EQ(r.status, 0) << script << "\n" << r.out;
    return r.status == 0;
}

// Returns the output and drops the exit status, so a script that may fail on purpose can be used
// here without failing the test.
std::string out(const std::string &script) { return runCommand({"bash", "-ec", script}).out; }

// The opened share, released at the end of the scope.
struct Share {
    PKESTSHARE record = nullptr;
    // gtest's ASSERT macros need a function that returns void and do not work in a constructor, so
    // a failed open is only recorded and the test goes on.
    explicit Share(const std::string &name) {
        EXPECT_EQ(KESTShareGet(name.c_str(), &record), 0) << name;
    }
    // The object owns its record. Keep it in one place and do not copy it, since each copy would
    // free the same record again.
    ~Share() { KESTShareFree(record); }
};

// Uses runCommand rather than sh because a failed touch is an expected answer here, not a test
// error. On success the probe file, named after the shell's process ID, stays behind in the
// directory.
bool writable(const std::string &dir) {
    return runCommand({"bash", "-c", "touch " + dir + "/probe.$$"}).status == 0;
}

// A file that cannot be opened reads as an empty string, so a comparison with "" holds for a
// missing file as well as for an empty one.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A failed listing gives an empty map, which is how the tests see that a snapshot is missing. It
// looks the same as a snapshot without attributes.
std::map<std::string, std::string> attrsOf(const std::string &share, const std::string &snap) {
    std::map<std::string, std::string> attrs;
    Share s(share);
    KestShareReplica::detail::Hash hash(WLIBCSzHashAlloc(1024));
    KestShareReplica::detail::List keys(WLIBCSzListAlloc(1024));
    if (KESTShareSnapAttrList(s.record, snap.c_str(), hash.ptr()) == 0 &&
        WLIBCSzHashEnumKey(hash.get(), keys.ptr()) >= 0)
        for (int i = 0; i < keys->nItem; ++i) {
            const char *key = WLIBCSzListGet(keys.get(), i);
            attrs[key] = WLIBCSzHashGetValue(hash.get(), key);
        }
    return attrs;
}

// The count belongs to one owner name, so send and receive locks on the same snapshot are read
// separately.
int lockCount(const std::string &share, const std::string &snap, const char *owner) {
    Share s(share);
    return KESTShareSnapSysLockCount(s.record, snap.c_str(), owner);
}

// Opens the share afresh, so a test compares what a new lookup returns and not a record it has
// just edited in memory.
Json::Value configOf(const std::string &share) {
    Share s(share);
    Json::Value config;
    EXPECT_TRUE(Utils::getJsonShareConfig(s.record, config)) << share;
    return config;
}

// Another process holds the share's registrations for `seconds`; true once
// the hold has begun, however slowly the holder starts.
bool holdRegistrations(const std::string &share, int seconds) {
    // This is the lock that the code under test has to wait for; it is specific to one share, so
    // holding it for one share leaves the others free.
    const std::string lock = "/var/lib/kestshare/" + share + "/readonly.lock";
    // The holder runs in the background with its streams redirected, so it does not keep the
    // script's output open. The loop then probes with flock -n: success means the lock is still
    // free, the first failure means the holder has it and the script exits 0. After 600 probes
    // 0.05 s apart, at least 30 s, it gives up with 1. A probe that briefly takes the lock does no
    // harm, because the holder's flock blocks until it gets it.
    return sh("(flock " + lock + " sleep " + std::to_string(seconds) +
              " </dev/null >/dev/null 2>&1 &)\n"
              "for i in $(seq 600); do flock -n " +
              lock + " true || exit 0; sleep 0.05; done; exit 1");
}

}  // namespace

// A share's settings applied to another share give the same settings; of the
// status flags only the replicated bits follow. Only an encrypted share's
// configuration carries key content.
TEST(ShareUtils, ConfigurationOfOneShareAppliedToAnotherGivesEqualSettings) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("kest-storage share-create src volume1 --nocow --comment 'from the source'\n"
           "kest-storage share-create dst volume1\n"
           "kest-storage share-create sec volume1\n"
           "echo -n 'key material' | kest-storage share-encryption sec on"));
    {
        // The block ends both records' lifetimes before configOf opens the shares again.
        Share src("src");
        snprintf(src.record->szSmbDeny, sizeof src.record->szSmbDeny, "guest");
        snprintf(src.record->szSmbRo, sizeof src.record->szSmbRo, "alice,bob");
        snprintf(src.record->szSmbRw, sizeof src.record->szSmbRw, "admin");
        src.record->ftpPrivilege = 3;
        // 0x1020 holds two bits that should reach the destination, while 0x4 is there to show that
        // a bit outside the replicated set does not travel.
        src.record->status = 0x1020 | 0x4;
        ASSERT_EQ(KESTShareUpdate(src.record), 0);
        // The quota is set by its own call, apart from KESTShareUpdate. The ULL suffix matters: 5
        // << 30 does not fit in a 32-bit int.
        ASSERT_EQ(KESTQuotaShareQuotaSet(src.record, 5ULL << 30), 0);
        Share dst("dst");
        // Starts the destination at 0xF89: 0xF80 are replicated bits the source lacks, 0x9 are the
        // destination's own. Applying the source's 0x1024 has to clear 0xF80, keep 0x9 and add
        // 0x1020, which gives 0x1029.
        dst.record->status = 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x8 | 0x1;
        ASSERT_EQ(KESTShareUpdate(dst.record), 0);
    }
    const Json::Value config = configOf("src");
    EXPECT_FALSE(config.isMember("enc_key_content"));
    EXPECT_EQ(config["comment"], "from the source");
    EXPECT_EQ(config["cow"], 0);
    {
        Share dst("dst");
        ASSERT_EQ(Utils::ApplyShareConfig(config, dst.record), 0);
        ASSERT_EQ(KESTShareUpdate(dst.record), 0);
    }
    const Json::Value applied = configOf("dst");
    // cow is not compared: src was created with --nocow and dst without it.
    for (const char *key : {"comment", "smb_perm", "ftp_privilege", "share_quota"})
        EXPECT_EQ(applied[key], config[key]) << key;
    // 0x1000 and 0x20 follow, 0x80..0x800 are cleared, 0x8 and 0x1 stay
    // the destination's and 0x4 stays the source's.
    EXPECT_EQ(applied["status"].asUInt(), 0x1020u | 0x8u | 0x1u);

    const Json::Value secret = configOf("sec");
    EXPECT_EQ(secret["enc_key_content"], "key material");
}

TEST(ShareUtils, ConfigurationOfWrongTypesChangesNothing) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("kest-storage share-create dst volume1 --comment keep"));
    Share dst("dst");
    // Each text is valid JSON with one thing wrong: a number for a string, a string for an object,
    // a number inside a name list, a string or an object for a number, a negative quota, and an
    // array as the whole configuration.
    const char *bad[] = {R"({"comment":1})",
                         R"({"smb_perm":"all"})",
                         R"({"smb_perm":{"rw":[1]}})",
                         R"({"ftp_privilege":"x"})",
                         R"({"status":{}})",
                         R"({"share_quota":-1})",
                         R"([1,2])"};
    // All cases run against the same open record, so a value that slipped in from one of them
    // would still be there for the next.
    for (const char *text : bad) {
        Json::Value config;
        ASSERT_TRUE(Json::Reader().parse(text, config));
        EXPECT_EQ(Utils::ApplyShareConfig(config, dst.record), ERR_BAD_PARAMETERS) << text;
        EXPECT_STREQ(dst.record->szComment, "keep") << text;
    }
    // An empty object is accepted, so no key is required; only keys that are present can be wrong.
    EXPECT_EQ(Utils::ApplyShareConfig(Json::Value(Json::objectValue), dst.record), 0);
}

// Demoting registers the share read-only (writes fail with EROFS), promoting
// releases it; "homes" is never registered; another owner's registration
// makes both fail with its reason.
TEST(ShareUtils, DemoteAndPromoteFollowTheReadOnlyRegistration) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("kest-storage share-create s volume1\nkest-storage share-create homes volume1\n"
           "kest-storage share-create other volume1"));
    std::string message;
    ASSERT_EQ(Utils::setShareDemote("s", message), 0);
    EXPECT_TRUE(Utils::isShareDemote("s"));
    // touch reports EROFS as "Read-only file system". Looking for that text tells a read-only
    // share from one that refuses the write for another reason, such as permissions.
    EXPECT_EQ(out("touch /volume1/s/x 2>&1 || true").find("Read-only") != std::string::npos, true);
    EXPECT_EQ(Utils::setShareDemote("s", message), 0);  // already demoted
    // One promotion undoes both demotions above, so repeated demotions do not stack.
    ASSERT_EQ(Utils::setSharePromote("s", message), 0);
    EXPECT_FALSE(Utils::isShareDemote("s"));
    EXPECT_TRUE(writable("/volume1/s"));

    // Demoting "homes" reports success although nothing is registered, so a caller cannot conclude
    // from 0 that the share is read-only; isShareDemote has to be asked.
    EXPECT_EQ(Utils::setShareDemote("homes", message), 0);
    EXPECT_FALSE(Utils::isShareDemote("homes"));
    EXPECT_TRUE(writable("/volume1/homes"));

    ASSERT_TRUE(sh("kest-storage share-register other antivirus"));
    // Cleared before each call so that a non-empty message must come from that call and not from
    // an earlier one.
    message.clear();
    EXPECT_EQ(Utils::setSharePromote("other", message), -1);
    EXPECT_FALSE(message.empty());
    message.clear();
    EXPECT_EQ(Utils::setShareDemote("other", message), -1);
    EXPECT_FALSE(message.empty());
    // The share does have a registration, but another owner's, so isShareDemote answers for the
    // replication's own registration only.
    EXPECT_FALSE(Utils::isShareDemote("other"));

    EXPECT_EQ(Utils::setShareDemote("", message), -1);
    EXPECT_EQ(Utils::setSharePromote("", message), -1);
    EXPECT_FALSE(Utils::isShareDemote(""));
}

// While another process holds the share's registrations the demotion tries
// again: a short hold is ridden out, one longer than the retries is not.
TEST(ShareUtils, BusyShareIsRetriedForAboutThreeSeconds) {
    TIDEWELL_IN_UNIT("256M");
    // Two shares are used so that the long hold on one cannot be affected by what happened to the
    // other.
    ASSERT_TRUE(sh("kest-storage share-create s volume1\nkest-storage share-create t volume1"));
    std::string message;
    // Held for two seconds: the demotion waits it out.
    ASSERT_TRUE(holdRegistrations("s", 2));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Utils::setShareDemote("s", message), 0);
    // The clock starts only once the hold has been seen, when part of the two seconds may already
    // be gone. The bound is therefore well below two seconds and only proves that the call waited.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_TRUE(Utils::isShareDemote("s"));
    // Held for eight seconds: the demotion gives up after its attempts.
    ASSERT_TRUE(holdRegistrations("t", 8));
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(Utils::setShareDemote("t", message), -1);
    // Eight seconds outlast the retries by a wide margin. The lower bound of 2.5 s leaves room
    // below the nominal three and would catch a demotion that gave up at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_FALSE(Utils::isShareDemote("t"));
}

// Each lock member changes every named snapshot or none.
TEST(ShareUtils, SnapshotLocksAreAllOrNone) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("kest-storage share-create s volume1\n"
           "for n in a b c; do kest-storage snap-take share s $n; done"));
    const char *send = "share_replica_send";
    const char *recv = "share_replica_recv";
    // The bad name stands between two good ones: a would expose a lock taken before the failure
    // and not undone, c one taken after it.
    EXPECT_FALSE(Utils::lockSendShareSnaps("s", {"a", "../x", "c"}));
    for (const char *n : {"a", "c"}) EXPECT_EQ(lockCount("s", n, send), 0) << n;

    // Send locks are counted: a is locked by this call and the next and reaches 2, while b is
    // locked once and stays at 1.
    ASSERT_TRUE(Utils::lockSendShareSnaps("s", {"a", "b"}));
    ASSERT_TRUE(Utils::lockSendShareSnaps("s", {"a"}));
    EXPECT_EQ(lockCount("s", "a", send), 2);
    EXPECT_EQ(lockCount("s", "a", recv), 0);
    // An unlock that fails on its second name lowers nothing.
    EXPECT_FALSE(Utils::unlockSendShareSnaps("s", {"a", "/", "b"}));
    EXPECT_EQ(lockCount("s", "a", send), 2);
    EXPECT_EQ(lockCount("s", "b", send), 1);
    // Lowers each count by one, a from 2 to 1 and b from 1 to 0, so the earlier second lock on a
    // still holds.
    ASSERT_TRUE(Utils::unlockSendShareSnaps("s", {"a", "b"}));
    EXPECT_EQ(lockCount("s", "a", send), 1);
    EXPECT_EQ(lockCount("s", "b", send), 0);

    // Unlike send locks, receive locks do not add up for the unlock: after two locks a single
    // unlock brings the count to 0.
    ASSERT_TRUE(Utils::lockRecvShareSnaps("s", {"c"}));
    ASSERT_TRUE(Utils::lockRecvShareSnaps("s", {"c"}));
    ASSERT_TRUE(Utils::unlockRecvShareSnaps("s", {"c"}));
    EXPECT_EQ(lockCount("s", "c", recv), 0);

    // An empty owner, an empty share name and a share that does not exist are all refused.
    EXPECT_FALSE(Utils::lockShareSnap("s", "", {"a"}));
    EXPECT_FALSE(Utils::lockShareSnap("", send, {"a"}));
    EXPECT_FALSE(Utils::lockSendShareSnaps("missing", {"a"}));
}

// The listing leaves hidden snapshots out whatever the filters ask, and
// reports the attributes named in "additional".
TEST(ShareUtils, ListingNeverShowsHiddenSnapshots) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("kest-storage share-create s volume1\n"
           "for n in a b c; do kest-storage snap-take share s $n; done\n"
           "kest-storage snap-hide share s b"));
    // The first pass sends no filter and expects a and c. The second asks for hidden snapshots
    // outright and must get an empty list, not b.
    for (const char *attr : {"", "hide==true"}) {
        Json::Value query(Json::objectValue);
        query["additional"].append("ruuid");
        query["additional"].append("no_such_attribute");
        if (*attr != '\0') query["attr"].append(attr);
        Share s("s");
        // The query is both input and output: the result is added to the same object under
        // "snapshots".
        ASSERT_TRUE(Utils::processListSnap(s.record, query));
        std::vector<std::string> names;
        for (const Json::Value &e : query["snapshots"]) {
            // A snapshot's name is listed under the key "time".
            names.push_back(e["time"].asString());
            EXPECT_EQ(e["ruuid"].asString().size(), 36u);
            // An unknown attribute must be present as an empty string. If the key were left out,
            // the lookup would give null, which does not compare equal to "".
            EXPECT_EQ(e["no_such_attribute"], "");
        }
        EXPECT_EQ(names,
                  (*attr == '\0' ? std::vector<std::string>{"a", "c"} : std::vector<std::string>{}))
            << attr;
    }
}

// The destination share: made read-only with the sender's settings on a
// btrfs volume of this unit, never elsewhere; an encrypted one gets the
// sender's key in a 0600 key file, or is not left at all.
TEST(ShareUtils, RemoteShareIsMadeReadOnlyOnlyOnThisUnitsBtrfsVolumes) {
    // The second volume is ext4, which gives the test a real volume of this unit that cannot hold
    // btrfs snapshots.
    TIDEWELL_IN_UNIT("256M", "64M:ext4");
    Json::Value config(Json::objectValue);
    config["comment"] = "replicated";
    config["compression"] = 1;
    std::string dir;
    ASSERT_EQ(Utils::CreateRemoteShare("dst", "/volume1", config, dir), 0);
    // The returned directory is where the share's snapshots go, not the share itself; a receive is
    // pointed at it.
    EXPECT_EQ(dir, "/volume1/@sharesnap/dst");
    struct stat st;
    EXPECT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(Utils::isShareDemote("dst"));
    EXPECT_FALSE(writable("/volume1/dst"));
    EXPECT_EQ(configOf("dst")["comment"], "replicated");
    EXPECT_FALSE(configOf("dst").isMember("enc_key_content"));

    // Only a real volume with the wrong file system gets its own code. The rest are bad
    // parameters: paths that leave the volume, do not exist, are no volume or lie inside one,
    // names with a path or a leading @, and empty values.
    struct Refused {
        const char *name;
        const char *volume;
        int code;
    } refused[] = {
        {"on_ext4", "/volume2", ERR_NOT_SUPPORT_SNAPSHOT},
        {"x", "/volume1/../etc", ERR_BAD_PARAMETERS},
        {"x", "/volume9", ERR_BAD_PARAMETERS},
        {"x", "/tmp", ERR_BAD_PARAMETERS},
        {"x", "/volume1/dst", ERR_BAD_PARAMETERS},
        {"../etc", "/volume1", ERR_BAD_PARAMETERS},
        {"@sharesnap", "/volume1", ERR_BAD_PARAMETERS},
        {"", "/volume1", ERR_BAD_PARAMETERS},
        {"x", "", ERR_BAD_PARAMETERS},
    };
    for (const Refused &r : refused) {
        std::string none;
        EXPECT_EQ(Utils::CreateRemoteShare(r.name, r.volume, config, none), r.code) << r.name;
        // The output directory is filled only on success, so a refused call leaves the caller's
        // string empty.
        EXPECT_TRUE(none.empty());
    }
    EXPECT_EQ(WLIBShareIsExist("on_ext4"), 0);
    // mkfs creates lost+found on ext4, so it is filtered out. grep exits with 1 when no line is
    // left, which is the expected case here, hence the "|| true".
    EXPECT_EQ(out("ls -A /volume2 | grep -v lost+found || true"), "");
    EXPECT_EQ(WLIBShareIsExist("x"), 0);
    // A key of the wrong type is refused, and no share may be left behind without its key.
    Json::Value badKey(Json::objectValue);
    badKey["enc_key_content"] = 7;
    EXPECT_EQ(Utils::CreateRemoteShare("y", "/volume1", badKey, dir), ERR_BAD_PARAMETERS);
    EXPECT_EQ(WLIBShareIsExist("y"), 0);

    Json::Value secret(Json::objectValue);
    secret["enc_key_content"] = "sender key";
    ASSERT_EQ(Utils::CreateRemoteShare("enc", "/volume1", secret, dir), 0);
    int encryption = 0;
    ASSERT_EQ(WLIBShareIsEncryptionGet("enc", &encryption), 0);
    EXPECT_EQ(encryption, 1);
    EXPECT_EQ(configOf("enc")["enc_key_content"], "sender key");
    char key[4096] = {};
    ASSERT_EQ(KESTShareEncKeyFileGet("enc", key, sizeof key), 0);
    ASSERT_EQ(stat(key, &st), 0);
    // The mask drops the file type bits and leaves the permissions, which must let only the owner
    // read and write the key.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The plain creation (nothing calls it): a writable share, btrfs only.
    Json::Value nocow(Json::objectValue);
    nocow["cow"] = 0;
    ASSERT_EQ(Utils::createShare("plain", "/volume1", nocow), 0);
    EXPECT_EQ(configOf("plain")["cow"], 0);
    EXPECT_TRUE(writable("/volume1/plain"));
    EXPECT_EQ(Utils::createShare("plain2", "/volume2", nocow), ERR_NOT_SUPPORT_SNAPSHOT);
    EXPECT_EQ(Utils::createShare("../plain", "/volume1", nocow), ERR_BAD_PARAMETERS);
    EXPECT_EQ(Utils::deleteShare("plain"), 0);
    EXPECT_EQ(WLIBShareIsExist("plain"), 0);
    // The second deletion fails because the first has already removed the share.
    EXPECT_EQ(Utils::deleteShare("plain"), -1);

    // A key file that cannot be written (larger than the process may write):
    // the share goes again.
    const pid_t child = fork();
    // The file size limit applies to the whole process, so it is set in a child and the test
    // process keeps its own.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default SIGXFSZ ends the process. When it is ignored, the write beyond the limit
        // fails with EFBIG instead, and the creation can take its error path.
        signal(SIGXFSZ, SIG_IGN);
        // 16384 bytes leave room for small files, while the 65536-byte key cannot be written in
        // full.
        struct rlimit limit = {16384, 16384};
        setrlimit(RLIMIT_FSIZE, &limit);
        Json::Value large(Json::objectValue);
        large["enc_key_content"] = std::string(65536, 'k');
        std::string none;
        const int rc = Utils::CreateRemoteShare("nokey", "/volume1", large, none);
        // _exit ends the child without running exit handlers or destructors inherited from the
        // test process. The outcome travels in the exit status because a gtest failure recorded in
        // the child would not reach the parent.
        _exit(rc == ERR_UNKNOWN && none.empty() ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(WLIBShareIsExist("nokey"), 0);
    // The share's directory must be gone too, not just its record.
    EXPECT_NE(stat("/volume1/nokey", &st), 0);
}

// On the receiving side the stored metadata takes the received subvolume's
// size unless the sender's metadata names one; a missing snapshot changes
// nothing.
TEST(ShareUtils, SnapshotMetadataFollowsTheSenderOverTheSubvolume) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("kest-storage share-create s volume1\n"
           "head -c 300000 /dev/urandom > /volume1/s/data\n"
           "kest-storage snap-take share s a\nkest-storage snap-take share s b"));
    Json::Value meta(Json::objectValue);
    meta["desc"] = "from the sender";
    // A number on purpose: attributes are stored as text, so it comes back as "12".
    meta["custom"] = 12;
    ASSERT_TRUE(Utils::setSnapMeta("s", "a", meta));
    std::map<std::string, std::string> a = attrsOf("s", "a");
    EXPECT_EQ(a["desc"], "from the sender");
    EXPECT_EQ(a["custom"], "12");
    // A lower bound only, since the size is taken from the subvolume and not given by the test.
    // The data is random, so compression cannot bring it below 300000 bytes.
    EXPECT_GE(std::stoull(a["snap_size"]), 300000ULL);
    EXPECT_EQ(a["lock"], "false");  // a default attribute

    // With snap_size in the metadata the sender's value is stored, although the real subvolume is
    // far larger than 123 bytes.
    meta["snap_size"] = "123";
    ASSERT_TRUE(Utils::setSnapMeta("s", "b", meta));
    EXPECT_EQ(attrsOf("s", "b")["snap_size"], "123");

    EXPECT_FALSE(Utils::setSnapMeta("s", "missing", meta));
    EXPECT_TRUE(attrsOf("s", "missing").empty());
    EXPECT_FALSE(Utils::setSnapMeta("s", "../a", meta));

    Json::Value extra(Json::objectValue), got;
    extra["desc"] = "replicated snapshot";
    // The extra metadata is laid over the stored attributes: desc is replaced, while custom keeps
    // the "12" stored on a above.
    ASSERT_TRUE(Utils::getSnapMeta("s", "a", extra, got));
    EXPECT_EQ(got["desc"], "replicated snapshot");
    EXPECT_EQ(got["custom"], "12");
    EXPECT_EQ(got["ruuid"].asString().size(), 36u);
    Json::Value nested(Json::objectValue);
    // An attribute holds a single text value, so a nested object has no form to be stored in and
    // the call fails.
    nested["x"]["y"] = 1;
    EXPECT_FALSE(Utils::getSnapMeta("s", "a", nested, got));
}

// The export's metadata file: one section per snapshot in the order asked,
// the caller's metadata over the attributes, in a private directory; its
// removal never follows a link.
TEST(ShareUtils, MetadataFileHoldsOneSectionPerSnapshotInOrder) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("kest-storage share-create s volume1\n"
           "for n in c a b; do kest-storage snap-take share s $n; done"));
    // The directory has to be prepared before a section is stored in it.
    ASSERT_EQ(KestShareReplica::prepareSnapMetaDir(), 0);
    struct stat st;
    // lstat looks at the entry itself, so a link in place of the directory would show its own mode
    // and fail the check.
    ASSERT_EQ(lstat("/usr/local/kestbtrfsreplica", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    const std::string path = KestShareReplica::snapMetaFilePath("s");
    EXPECT_EQ(path, "/usr/local/kestbtrfsreplica/s.snapmeta");
    Json::Value meta(Json::objectValue);
    meta["desc"] = "exported";
    // The order c, a, b is not alphabetical, so sorted sections would be noticed.
    for (const char *snap : {"c", "a", "b"})
        ASSERT_TRUE(KestShareReplica::storeSnapMetaSection(path, "s", snap, meta)) << snap;
    const std::string text = readFile(path);
    const size_t c = text.find("[c]"), a = text.find("[a]"), b = text.find("[b]");
    ASSERT_NE(c, std::string::npos);
    // A missing section gives npos, the largest value. A missing [a] would pass here but fail the
    // next check, as nothing is greater than npos; a missing [b] is caught by the check after
    // that.
    EXPECT_LT(c, a);
    EXPECT_LT(a, b);
    EXPECT_NE(b, std::string::npos);
    size_t descs = 0;
    for (size_t at = text.find("desc=exported"); at != std::string::npos;
         at = text.find("desc=exported", at + 1))
        ++descs;
    // One desc per section: together with the check for an empty one below, this shows that the
    // caller's value replaces the attribute instead of standing beside it.
    EXPECT_EQ(descs, 3u);
    EXPECT_EQ(text.find("desc=\n"), std::string::npos);
    EXPECT_NE(text.find("ruuid="), std::string::npos);
    EXPECT_FALSE(KestShareReplica::storeSnapMetaSection(path, "s", "missing", meta));

    KestShareReplica::cleanSnapMetaFile(path);
    EXPECT_NE(lstat(path.c_str(), &st), 0);
    // Puts a link where the metadata file was; after the clean-up the file it points to must still
    // have its content.
    ASSERT_TRUE(sh("echo keep > /root/target\nln -s /root/target " + path));
    KestShareReplica::cleanSnapMetaFile(path);
    EXPECT_EQ(readFile("/root/target"), "keep\n");
}

// A metadata directory that is a link is not used.
TEST(ShareUtils, MetadataDirectoryThatIsALinkIsRefused) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("rm -rf /usr/local/kestbtrfsreplica\nmkdir -p /root/elsewhere\n"
           "ln -s /root/elsewhere /usr/local/kestbtrfsreplica"));
    // Refused even though the link leads to an existing directory.
    EXPECT_EQ(KestShareReplica::prepareSnapMetaDir(), ERR_UNKNOWN);
}

TEST(ShareUtils, SmallHelpers) {
    int out = 0;
    // The first two codes have replica errors of their own, so the fallback 3099 is not used.
    // 0x0400 yields the fallback passed in, 3013. The result is both returned and written to the
    // second argument.
    EXPECT_EQ(Utils::kestErrToReplicaErr(0x0BBF, out, 3099), 3007);
    EXPECT_EQ(Utils::kestErrToReplicaErr(0x1400, out, 3099), 3008);
    EXPECT_EQ(Utils::kestErrToReplicaErr(0x0400, out, 3013), 3013);
    EXPECT_EQ(out, 3013);
    EXPECT_TRUE(Utils::hasMember({"a", "ssl"}, "ssl"));
    EXPECT_FALSE(Utils::hasMember({"a"}, "ssl"));

    Json::Value target(Json::objectValue), source;
    ASSERT_TRUE(Json::Reader().parse(R"({"n":5,"b":true,"s":"x"})", source));
    EXPECT_TRUE(Utils::insertJson(source, target));
    // Scalars are inserted as text: 5 becomes "5" and true becomes "true". A source that is no
    // object, or a value that is an array, makes the call fail.
    EXPECT_EQ(target["n"], "5");
    EXPECT_EQ(target["b"], "true");
    EXPECT_FALSE(Utils::insertJson(Json::Value("text"), target));
    ASSERT_TRUE(Json::Reader().parse(R"({"a":[1]})", source));
    EXPECT_FALSE(Utils::insertJson(source, target));

    KestShareReplica::detail::Hash hash(WLIBCSzHashAlloc(1024));
    ASSERT_TRUE(Json::Reader().parse(R"({"k":"v","n":2})", source));
    ASSERT_TRUE(Utils::jsonToHash(source, hash.ptr()));
    Json::Value back(Json::objectValue);
    ASSERT_TRUE(Utils::hashToJson(hash.get(), back));
    EXPECT_EQ(back["k"], "v");
    // The number went into the hash as text and comes back as a string, so the round trip keeps
    // the value but not the type.
    EXPECT_EQ(back["n"], "2");
    EXPECT_TRUE(Utils::jsonToHash(Json::Value(Json::objectValue), hash.ptr()));
}

TEST(ShareUtils, TokenIsUuidText) {
    TIDEWELL_IN_UNIT("256M");
    std::string token;
    ASSERT_EQ(Utils::genToken(token), 0);
    // UUID text is 32 hexadecimal digits and 4 hyphens. The next check also rules out a trailing
    // newline.
    EXPECT_EQ(token.size(), 36u);
    EXPECT_EQ(token.find_first_of(" \n"), std::string::npos);
}

namespace {

const char kSnap[] = "GMT+00-2026.01.01-00.00.00";

// The plug-in log's lines as JSON values.
std::vector<Json::Value> pluginLines() {
    // Lines that do not parse are skipped and a missing log gives no lines, so the result counts
    // valid entries only.
    std::vector<Json::Value> lines;
    std::istringstream in(readFile("/var/lib/kestshare/@log/plugin.log"));
    for (std::string line; std::getline(in, line);) {
        Json::Value v;
        if (Json::Reader().parse(line, v)) lines.push_back(v);
    }
    return lines;
}

// A replica record of this unit, made as the engine's record updater does.
bool makeRecord(const std::string &id, const std::string &srcPath, int direction,
                const std::string &srcShare, const std::string &dstShare) {
    // srcshare names this unit's own share whatever the direction: the receiving record in the
    // test below passes "dst" as srcShare and "src" as dstShare.
    Json::Value additional(Json::objectValue);
    additional["srcshare"] = srcShare;
    additional["dstshare"] = dstShare;
    return KestBtrfsReplica::ReplicaConfUpdater(id, srcPath, "/volume1/@sharesnap/" + dstShare,
                                                "0c5b2d3e-1111-4222-8333-944455556666", "",
                                                direction, additional)
        .doUpdate();
}

}  // namespace

// A snapshot received into the destination share with btrfs send | receive:
// the post action gives it the sender's metadata and makes the read-only
// share show it; the plug-ins hear both actions; a missing name fails with
// 3024 and restores nothing; a side that does not receive is refused.
TEST(ShareReceive, PostActionAppliesTheReceivedSnapshotOnlyOnTheReceivingSide) {
    TIDEWELL_IN_UNIT("256M", "256M");
    ASSERT_TRUE(sh(std::string("kest-storage share-create src volume1\n"
                               "head -c 200000 /dev/urandom > /volume1/src/data\n"
                               "echo first > /volume1/src/note\n"
                               "kest-storage snap-take share src ") +
                   kSnap));
    std::string dir;
    ASSERT_EQ(Utils::CreateRemoteShare("dst", "/volume2", configOf("src"), dir), 0);
    // The stream goes into the directory that CreateRemoteShare returned, and the received
    // snapshot keeps its name, which is how the post action finds it.
    ASSERT_TRUE(sh("/usr/bin/btrfs send -q /volume1/@sharesnap/src/" + std::string(kSnap) +
                   " | /usr/bin/btrfs receive " + dir + " >/dev/null"));
    const std::string in = "11111111-2222-4333-8444-555555555555";
    // This hides the out() helper for the rest of the test.
    const std::string out = "66666666-7777-4888-9999-aaaaaaaaaaaa";
    // Direction 1 is the receiving side and 2 the sending side.
    ASSERT_TRUE(makeRecord(in, dir, 1, "dst", "src"));
    ASSERT_TRUE(makeRecord(out, "/volume1/@sharesnap/src", 2, "src", "dst"));

    EXPECT_EQ(Utils::recvPreAction(in), 0);
    Json::Value meta(Json::objectValue);
    meta["desc"] = "sent";
    ASSERT_EQ(Utils::recvPostAction(in, {kSnap}, {meta}), 0);
    std::map<std::string, std::string> attrs = attrsOf("dst", kSnap);
    EXPECT_EQ(attrs["desc"], "sent");
    EXPECT_GE(std::stoull(attrs["snap_size"]), 200000ULL);
    // The receive only added a snapshot. The file shows up in the share itself because the post
    // action restores the share from that snapshot.
    EXPECT_EQ(readFile("/volume2/dst/note"), "first\n");
    EXPECT_TRUE(Utils::isShareDemote("dst"));
    EXPECT_FALSE(writable("/volume2/dst"));

    EXPECT_EQ(Utils::recvPostAction(in, {"missing"}, {meta}), ERR_SNAPSHOT_NOT_EXIST);
    EXPECT_EQ(readFile("/volume2/dst/note"), "first\n");

    // The sending side's writable share keeps its live data.
    ASSERT_TRUE(sh("echo live > /volume1/src/note"));
    EXPECT_EQ(Utils::recvPostAction(out, {kSnap}, {meta}), ERR_UNKNOWN);
    EXPECT_EQ(readFile("/volume1/src/note"), "live\n");

    // Names and metadata are matched by position, so empty lists and lists of different lengths
    // (two names, one metadata object) are refused.
    EXPECT_EQ(Utils::recvPostAction(in, {}, {}), ERR_BAD_PARAMETERS);
    EXPECT_EQ(Utils::recvPostAction(in, {kSnap, kSnap}, {meta}), ERR_BAD_PARAMETERS);
    EXPECT_EQ(Utils::recvPostAction(in, {"../x"}, {meta}), ERR_BAD_PARAMETERS);
    EXPECT_EQ(Utils::recvPostAction("unknown-id", {kSnap}, {meta}), ERR_UNKNOWN);

    // Told: the pre action, then the post actions with their outcomes; the
    // refused calls told nothing.
    const std::vector<Json::Value> lines = pluginLines();
    // One pre action and two post actions, the successful one and the one for the missing name.
    // The log is read before the calls at the end of the test, which could add to it.
    ASSERT_EQ(lines.size(), 3u);
    // Action 4 is the pre action and 5 the post action.
    EXPECT_EQ(lines[0]["action"], 4);
    EXPECT_EQ(lines[0]["operation"], "RECEIVE");
    EXPECT_EQ(lines[1]["action"], 5);
    EXPECT_EQ(lines[1]["result"], 0);
    EXPECT_EQ(lines[1]["snapshots"][0], kSnap);
    EXPECT_EQ(lines[2]["action"], 5);
    EXPECT_EQ(lines[2]["result"], ERR_SNAPSHOT_NOT_EXIST);
    EXPECT_EQ(lines[2]["snapshots"].size(), 0u);

    // dst already holds one snapshot, so a limit of 1 leaves no room and the pre action refuses
    // before anything is sent.
    ASSERT_TRUE(sh("kest-storage snap-limit share dst 1"));
    EXPECT_EQ(Utils::recvPreAction(in), ERR_SHARE_SNAP_LIMIT);
    // An unknown ID gives ERR_SHARE_GET here, while the post action answers ERR_UNKNOWN.
    EXPECT_EQ(Utils::recvPreAction("unknown-id"), ERR_SHARE_GET);
}

// Only an encrypted share that is not locked tells the operating system that
// a replicated snapshot arrived.
TEST(ShareUtils, EncryptedShareNotificationNamesShareAndSnapshot) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("kest-storage share-create plain volume1\nkest-storage share-create enc volume1\n"
           "echo -n key | kest-storage share-encryption enc on"));
    {
        Share plain("plain");
        // A plain share is no error: the call returns 0 and, as the empty log below shows, writes
        // nothing.
        EXPECT_EQ(Utils::notifyEncShareDone(plain.record, "S1"), 0);
        // An empty snapshot name is refused even for a plain share, which would not be notified
        // anyway.
        EXPECT_EQ(Utils::notifyEncShareDone(plain.record, ""), ERR_BAD_PARAMETERS);
    }
    EXPECT_EQ(Utils::notifyEncShareDone(nullptr, "S1"), ERR_BAD_PARAMETERS);
    EXPECT_EQ(readFile("/var/lib/kestshare/@log/notify.log"), "");
    Share enc("enc");
    ASSERT_EQ(Utils::notifyEncShareDone(enc.record, "S1"), 0);
    Json::Value line;
    ASSERT_TRUE(Json::Reader().parse(readFile("/var/lib/kestshare/@log/notify.log"), line));
    EXPECT_EQ(line["tag"], "DREncShareReplicationSyncDone");
    EXPECT_EQ(line["values"]["%SHARE%"], "enc");
    EXPECT_EQ(line["values"]["%NEW_SNAP%"], "S1");
    EXPECT_EQ(line["values"]["DESKTOP_NOTIFY_TITLE"], "snapmgr:app_title");
}
