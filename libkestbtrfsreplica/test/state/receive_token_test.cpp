// Receive tokens at their real places, inside a unit with a btrfs volume.
#include "kestbtrfsreplica/receive_token.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_probe.h"
#include "json_ext.h"
#include "kestbtrfsreplica/utils.h"
#include "support/in_unit.h"

namespace {

using KestBtrfsReplica::RecvToken;
using KestBtrfsReplica::Utils;
using TidewellTest::modeOf;

// The library has no path argument for its map in these calls, so the tests read and write the
// file at this fixed place.
const char kMap[] = "/usr/kest/etc/kestbtrfsreplica/btrfs_snap_replica_recv_token";
const std::string T0 = "00000000-0000-4000-8000-000000000000";  // sorts first
// JsonCpp keeps object members ordered by name, so an entry under T0 is met before one under T1
// however the map was filled. The cases below named "before" rest on this order.
const std::string T1 = "11111111-1111-4111-8111-111111111111";
const std::string T2 = "22222222-2222-4222-8222-222222222222";
const std::string kDir = "/volume1/dst";
const std::string kOther = "/volume1/other";
// A case that records kBackup needs the subvolume made on disk first. kGone has the same form but
// is not created, so it serves as a recorded resume point that has disappeared.
const std::string kBackup = "/volume1/@sharesnap_receiving/" + T1 + "/backup_snap";
const std::string kGone = "/volume1/@sharesnap_receiving/" + T2 + "/backup_snap";
// A marker for leaving the member out, kept apart from "", which writes an empty
// "recv_backup_path". Both forms appear in the tables.
const char kNoBackup[] = "<none>";

// A failure is recorded here with the script's text, and the result lets a caller stop through
// ASSERT_TRUE. In a pipeline the shell reports the last command's status, which the counting
// checks further down make use of.
bool sh(const std::string &script) {
    const int r = system(("set -e; " + script).c_str());
    EXPECT_EQ(r, 0) << script;
    return r == 0;
}

// The result of the read is dropped, so a failed read shows up in the caller's comparison with the
// map it expects.
Json::Value readMap() {
    Json::Value map;
    Utils::JsonFromFile(map, kMap);
    return map;
}

// The temporary stream is closed at the end of its statement, so the text is in the file before
// the library reads it. The file gets whatever mode the umask leaves, not a chosen 0600. A failed
// ASSERT here returns from this helper alone; the calling test goes on.
void writeMap(const Json::Value &map) {
    ASSERT_TRUE(sh("mkdir -p /usr/kest/etc/kestbtrfsreplica"));
    std::ofstream(kMap, std::ios::trunc) << JsonExt::toString(map);
}

mode_t mapMode() { return modeOf(kMap); }

// The token is not part of the JSON that json() builds: the caller uses it as the member name in
// the map.
struct Entry {
    std::string token;
    std::string path;  // empty: an entry a setter made, holding only "lock"
    long age;          // seconds since issue
    const char *lock;
    const char *backup;  // kNoBackup: no member

    // Turns an age into an issue time: with now = 1000000 and age 121, "time" is 999879, and a
    // negative age gives a time in the future. An empty path returns early, so age and backup then
    // have no effect.
    Json::Value json(time_t now) const {
        Json::Value e;
        e["lock"] = lock;
        if (path.empty()) return e;
        e["time"] = Json::Int64(now - age);
        e["recv_path"] = path;
        e["recv_vol_path"] = "/volume1";
        if (std::string(backup) != kNoBackup) e["recv_backup_path"] = backup;
        return e;
    }
};

// The two answers concern different things: valid is about the token T1, gen about the directory
// kDir. That is why "other directory" expects T1 to be valid and still a new token for kDir.
struct Case {
    const char *name;
    std::vector<Entry> before;
    bool valid;         // isValidToken(T1)
    int gen;            // genRecvToken(kDir)
    std::string token;  // the token genRecvToken gives: T1, or "new"
    // Entries of `before` left unchanged, "new", and "renewed" (T1 with a new
    // issue time).
    std::vector<std::string> after;
};

TEST(ReceiveToken, AgesLocksAndBackupsDecideValidityBusyAndResume) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("mkdir -p /volume1/dst /volume1/other /volume1/@sharesnap_receiving/" + T1 +
                   " && btrfs -q subvolume create " + kBackup));
    // Two edges differ between the calls. At 120 s a token is still valid, yet genRecvToken
    // replaces it; it hands out the same one up to 119 s. With "backup gone", isValidToken accepts
    // the recorded path without finding the subvolume, while genRecvToken looks on disk and drops
    // the entry. An empty backup path counts as no backup in both.
    const Case cases[] = {
        {"locked", {{T1, kDir, 5, "yes", kNoBackup}}, false, -2, "", {T1}},
        // A young token nobody took up is handed out again, as new.
        {"119 s old", {{T1, kDir, 119, "no", kNoBackup}}, true, 0, T1, {"renewed"}},
        {"120 s old", {{T1, kDir, 120, "no", kNoBackup}}, true, 0, "new", {"new"}},
        {"121 s old", {{T1, kDir, 121, "no", kNoBackup}}, false, 0, "new", {"new"}},
        {"issued in the future", {{T1, kDir, -30, "no", kNoBackup}}, true, 0, T1, {"renewed"}},
        {"locked with backup", {{T1, kDir, 1000, "yes", kBackup.c_str()}}, false, -2, "", {T1}},
        {"backup present", {{T1, kDir, 1000, "no", kBackup.c_str()}}, true, 0, T1, {T1}},
        {"backup gone", {{T1, kDir, 1000, "no", kGone.c_str()}}, true, 0, "new", {"new"}},
        {"empty backup, old", {{T1, kDir, 1000, "no", ""}}, false, 0, "new", {"new"}},
        {"empty backup, young", {{T1, kDir, 10, "no", ""}}, true, 0, T1, {"renewed"}},
        {"other directory", {{T1, kOther, 10, "no", kNoBackup}}, true, 0, "new", {T1, "new"}},
        {"entry without path", {{T1, "", 0, "no", kNoBackup}}, false, 0, "new", {"new"}},
        {"no entry", {{T2, kOther, 10, "no", kNoBackup}}, false, 0, "new", {T2, "new"}},
        {"empty map", {}, false, 0, "new", {"new"}},
        // Every entry of the directory counts, not only the first one.
        {"expired before locked",
         {{T0, kDir, 500, "no", kNoBackup}, {T1, kDir, 5, "yes", kNoBackup}},
         false,
         -2,
         "",
         {T1}},
        {"young unused beside a locked one",
         {{T0, kDir, 5, "no", kNoBackup}, {T1, kDir, 5, "yes", kNoBackup}},
         false,
         -2,
         "",
         {T0, T1}},
        // A resume point goes before a token nobody took up.
        {"young unused before resumable",
         {{T0, kDir, 5, "no", kNoBackup}, {T1, kDir, 1000, "no", kBackup.c_str()}},
         true,
         0,
         T1,
         {T1}},
        {"expired before resumable",
         {{T0, kDir, 500, "no", kNoBackup}, {T1, kDir, 1000, "no", kBackup.c_str()}},
         true,
         0,
         T1,
         {T1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool valid = false;
        int gen = 0;
        std::string token;
        Json::Value before(Json::objectValue), after;
        time_t now = 0;
        // Ages are whole seconds: run again when the clock ticked meanwhile.
        for (int attempt = 0; attempt < 20; ++attempt) {
            // The map is built afresh from this second on every attempt, so an attempt does not
            // start from what the previous genRecvToken left behind.
            now = time(nullptr);
            before = Json::Value(Json::objectValue);
            for (const Entry &e : c.before) before[e.token] = e.json(now);
            writeMap(before);
            valid = RecvToken::isValidToken(T1);
            // Asking about validity must not change the map, not even drop expired entries;
            // genRecvToken does that.
            EXPECT_EQ(readMap(), before);
            // Cleared so that a refusal, which leaves the argument alone, can be told from a token
            // left over from an earlier attempt.
            token.clear();
            gen = RecvToken::genRecvToken(kDir, token);
            after = readMap();
            // Same second before and after: the ages the library saw are exactly those in the
            // table. Otherwise an entry of 119 s might have been judged as 120 s, which gives
            // another result.
            if (time(nullptr) == now) break;
        }
        EXPECT_EQ(valid, c.valid);
        EXPECT_EQ(gen, c.gen);
        // The whole map is compared at the end, so an entry that should have been dropped or a
        // member too many fails as well as a wrong value.
        Json::Value expected(Json::objectValue);
        for (const std::string &t : c.after) {
            if (t == "renewed") {
                // Starts from the old entry because a renewal changes the issue time alone: in
                // "empty backup, young" the empty "recv_backup_path" has to survive.
                expected[T1] = before[T1];
                // The exact second of the renewal is not known in advance, so it is first bounded
                // to now or now + 1 and then copied into the expected entry, which keeps the full
                // comparison possible.
                const Json::Int64 issued = after[T1]["time"].asInt64();
                EXPECT_GE(issued, now);
                EXPECT_LE(issued, now + 1);
                expected[T1]["time"] = issued;
                continue;
            }
            if (t != "new") {
                expected[t] = before[t];
                continue;
            }
            ASSERT_TRUE(Utils::isUUIDText(token)) << token;
            // A new token must not reuse the name of an entry that was there before, even one that
            // this call dropped.
            EXPECT_FALSE(before.isMember(token));
            ASSERT_TRUE(after[token].isObject());
            expected[token]["lock"] = "no";
            expected[token]["recv_path"] = kDir;
            expected[token]["recv_vol_path"] = "/volume1";
            const Json::Int64 issued = after[token]["time"].asInt64();
            EXPECT_GE(issued, now);
            EXPECT_LE(issued, now + 1);
            expected[token]["time"] = issued;
        }
        if (c.token == T1) {
            EXPECT_EQ(token, T1);
        }
        if (c.gen != 0) {
            EXPECT_EQ(token, "");
        }
        EXPECT_EQ(after, expected) << JsonExt::toString(after);
        // The mode is checked where a new entry had to be written. In a refused case the file may
        // still be the one writeMap made, with the umask's mode.
        if (gen == 0 && c.token == "new") {
            EXPECT_EQ(mapMode(), 0600u);
        }
    }
}

// Callers racing for one directory, each in a process of its own: each line
// "RESULT TOKEN" of one genRecvToken.
std::vector<std::string> raceFor(const std::string &dir, int callers) {
    std::vector<std::string> outcomes;
    // start is a gate that holds the children back; results carries their lines to the parent.
    int start[2], results[2];
    // On failure the list comes back empty or short, which the callers notice by comparing it with
    // the outcomes they expect.
    if (pipe(start) != 0 || pipe(results) != 0) return outcomes;
    std::vector<pid_t> children;
    for (int i = 0; i < callers; ++i) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            // The gate opens when the last write end is closed. A child that kept its own copy
            // would hold itself and its siblings in read() for good.
            close(start[1]);
            close(results[0]);
            char c;
            // Everyone starts when the parent closes the pipe.
            if (read(start[0], &c, 1) != 0) _exit(3);
            std::string token;
            const int r = RecvToken::genRecvToken(dir, token);
            // One short write: the lines of the callers never mix.
            const std::string line = std::to_string(r) + " " + token + "\n";
            // _exit ends the child at once, without running the exit handlers and buffered output
            // it inherited from the test process. The parent does not look at the status: a failed
            // write shows as a missing line.
            _exit(write(results[1], line.data(), line.size()) == static_cast<ssize_t>(line.size())
                      ? 0
                      : 3);
        }
        children.push_back(pid);
    }
    close(start[0]);
    // Closing the parent's write end lets the waiting children go; by now the forks are done, so
    // they start close together.
    close(start[1]);
    // The parent has to give up its own write end before reading, or the loop below would never
    // see the end of the pipe.
    close(results[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(results[0], buf, sizeof buf)) > 0) text.append(buf, n);
    close(results[0]);
    // Reaped after the pipe is drained, so that no child is waited for while its line is still
    // unread.
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) outcomes.push_back(line);
    // The children finish in no fixed order; sorting makes the list comparable.
    std::sort(outcomes.begin(), outcomes.end());
    return outcomes;
}

// However many ask at once, a directory has one token: all get the same one
// while nobody has taken it up, none once a receive holds it.
TEST(ReceiveToken, ConcurrentCallersShareTheOneTokenOfTheDirectory) {
    TIDEWELL_IN_UNIT("256M");
    constexpr int kCallers = 8;
    for (int round = 0; round < 4; ++round) {
        // A directory of its own for each round, so the race is for a first token and not for the
        // one locked in the round before. The map itself carries over.
        const std::string dir = "/volume1/race" + std::to_string(round);
        ASSERT_TRUE(sh("mkdir -p " + dir));
        const std::vector<std::string> outcomes = raceFor(dir, kCallers);
        ASSERT_EQ(outcomes.size(), static_cast<size_t>(kCallers));
        // Cuts off "0 " and leaves the token. For a refusal, "-2 ", the rest would be a single
        // space and fail the UUID check.
        const std::string token = outcomes[0].substr(2);
        EXPECT_TRUE(Utils::isUUIDText(token)) << outcomes[0];
        for (const std::string &outcome : outcomes) EXPECT_EQ(outcome, "0 " + token);
        // Equal answers would not reveal a second entry for the same directory, so the entries in
        // the map are counted too.
        int holders = 0;
        const Json::Value map = readMap();
        for (const std::string &t : map.getMemberNames())
            holders += map[t]["recv_path"].asString() == dir;
        EXPECT_EQ(holders, 1);

        ASSERT_TRUE(RecvToken::setTokenLocked(token, true));
        // The space belongs to the expected text: a refused caller prints its result, a space and
        // an empty token.
        EXPECT_EQ(raceFor(dir, kCallers), std::vector<std::string>(kCallers, "-2 "));
    }
}

TEST(ReceiveToken, ReceivePathMustBeARealDirectoryOnABtrfsVolume) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(
        sh("mkdir -p /volume1/share/sub /tmp/elsewhere && touch /volume1/file && "
           "ln -s /tmp/elsewhere /volume1/escape"));
    std::string token = "untouched";
    // In turn: no path, a regular file, a missing name, a directory outside the volume, a link on
    // the volume that leads outside, and a ".." that climbs out. These give -1, whereas a usable
    // directory that is busy gives -2.
    for (const char *bad : {"", "/volume1/file", "/volume1/missing", "/tmp/elsewhere",
                            "/volume1/escape", "/volume1/../tmp"})
        EXPECT_EQ(RecvToken::genRecvToken(bad, token), -1) << bad;
    EXPECT_EQ(token, "untouched");
    // A refused path must not even bring the map file into being.
    EXPECT_EQ(access(kMap, F_OK), -1);

    // The directory is known by its resolved name.
    ASSERT_EQ(RecvToken::genRecvToken("/volume1/share/sub/..//", token), 0);
    std::string path, volume;
    ASSERT_TRUE(RecvToken::getRecvPath(token, path));
    ASSERT_TRUE(RecvToken::getRecvVolPath(token, volume));
    // "sub/..//" was resolved before it was stored. Without that, two spellings of one directory
    // could each get a token.
    EXPECT_EQ(path, "/volume1/share");
    EXPECT_EQ(volume, "/volume1");
    // Asked again by either name: the same token while nobody took it up.
    std::string again;
    EXPECT_EQ(RecvToken::genRecvToken("/volume1/share", again), 0);
    EXPECT_EQ(again, token);
    ASSERT_TRUE(RecvToken::setTokenLocked(token, true));
    EXPECT_EQ(RecvToken::genRecvToken("/volume1/share", again), -2);
}

TEST(ReceiveToken, TokensThatAreNotUuidTextAreRefused) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("mkdir -p /volume1/dst"));
    std::string token;
    // A real token is needed first: two of the bad ones are made from it, one with a path part
    // added and one with its first character cut off.
    ASSERT_EQ(RecvToken::genRecvToken(kDir, token), 0);
    const Json::Value before = readMap();
    std::string dir = "unset";
    Json::Value entry;
    const std::vector<std::string> bads = {"", "../../../etc", "..", token + "/x", token.substr(1)};
    for (const std::string &bad : bads) {
        EXPECT_FALSE(RecvToken::setTokenLocked(bad, true)) << bad;
        EXPECT_FALSE(RecvToken::setRecvTokenAttr(bad, Json::Value(Json::objectValue)));
        EXPECT_FALSE(RecvToken::getRecvTokenAttr(bad, entry));
        EXPECT_FALSE(RecvToken::isValidToken(bad));
        EXPECT_FALSE(RecvToken::removeRecvTokenAttr(bad));
        EXPECT_FALSE(RecvToken::getOrCreateReceiveTmpDir(bad, dir));
        EXPECT_FALSE(RecvToken::removeReceiveTmpDir("/volume1", bad));
        EXPECT_FALSE(RecvToken::removeReceiveTmpDir(bad));
    }
    // A refused call leaves the output argument as it was, so no path built from a bad token
    // reaches the caller.
    EXPECT_EQ(dir, "unset");
    EXPECT_EQ(readMap(), before);
    // Lists whatever lies on the volume besides dst; an empty list shows that no receive directory
    // was made for a refused token.
    EXPECT_EQ(system("test -z \"$(ls -A /volume1 | grep -v dst)\""), 0);
}

TEST(ReceiveToken, SettersGettersAndLocksKeepOtherMembers) {
    TIDEWELL_IN_UNIT("256M");
    // The settings directory must be absent at the start, so that the 0700 seen below is the mode
    // the library gives when it creates the directory itself.
    ASSERT_TRUE(sh("mkdir -p /volume1/a /volume1/b && test ! -e /usr/kest/etc/kestbtrfsreplica"));
    std::string a, b, value;
    ASSERT_EQ(RecvToken::genRecvToken("/volume1/a", a), 0);
    // The map holds the receive server's credentials; its directory is no
    // one else's to list.
    EXPECT_EQ(modeOf("/usr/kest/etc/kestbtrfsreplica"), 0700u);
    EXPECT_EQ(mapMode(), 0600u);
    ASSERT_EQ(RecvToken::genRecvToken("/volume1/b", b), 0);
    EXPECT_FALSE(RecvToken::getRecvBkupPath(a, value));
    // The path is stored as given; nothing has been created at /volume1/x.
    ASSERT_TRUE(RecvToken::setRecvBkupPath(a, "/volume1/x"));
    ASSERT_TRUE(RecvToken::getRecvBkupPath(a, value));
    EXPECT_EQ(value, "/volume1/x");
    ASSERT_TRUE(RecvToken::setTokenLocked(a, true));
    ASSERT_TRUE(RecvToken::setTokenLocked(b, true));
    // The lock decides first: the token is young and has a backup path, and is still refused while
    // locked.
    EXPECT_FALSE(RecvToken::isValidToken(a));
    const Json::Value locked = readMap();

    ASSERT_TRUE(RecvToken::cleanAllLock());
    // Built from the map as it was just before, so issue times and the backup path have to come
    // through the unlocking unchanged.
    Json::Value expected = locked;
    expected[a]["lock"] = "no";
    expected[b]["lock"] = "no";
    EXPECT_EQ(readMap(), expected);
    EXPECT_TRUE(RecvToken::isValidToken(a));

    // A setter on a token without an entry leaves an entry without a path,
    // which the next scan drops.
    ASSERT_TRUE(RecvToken::setTokenLocked(T2, true));
    EXPECT_EQ(JsonExt::toString(readMap()[T2]), "{\"lock\":\"yes\"}");
    EXPECT_FALSE(RecvToken::getRecvPath(T2, value));
    // The question about some other directory is what triggers the scan. An entry without a path
    // names no directory, so it makes none busy.
    EXPECT_FALSE(RecvToken::isRecvPathBusy("/volume1/c"));
    EXPECT_FALSE(readMap().isMember(T2));

    // Removing an absent entry leaves the file alone.
    struct stat st1 = {}, st2 = {};
    stat(kMap, &st1);
    EXPECT_TRUE(RecvToken::removeRecvTokenAttr(T2));
    stat(kMap, &st2);
    // Replacing the file by a new one would change the inode, so an equal number shows that no new
    // file took its place.
    EXPECT_EQ(st1.st_ino, st2.st_ino);
    EXPECT_TRUE(RecvToken::removeRecvTokenAttr(a));
    EXPECT_FALSE(readMap().isMember(a));
    EXPECT_EQ(mapMode(), 0600u);
}

// The maintenance clean-up drops the tokens that nobody holds and that keep
// no resume point, whatever their age or directory; held and resumable ones
// stay as they were.
TEST(ReceiveToken, RemovingUnusedTokensKeepsHeldAndResumableOnes) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("mkdir -p /volume1/dst /volume1/other"));
    const std::string T3 = "33333333-3333-4333-8333-333333333333";
    const std::string T4 = "44444444-4444-4444-8444-444444444444";
    const std::string T5 = "55555555-5555-4555-8555-555555555555";
    const time_t now = time(nullptr);
    Json::Value map(Json::objectValue);
    map[T0] = Entry{T0, kDir, 5, "no", kNoBackup}.json(now);              // young, unused
    map[T1] = Entry{T1, kDir, 5, "yes", kNoBackup}.json(now);             // held
    // Nothing is created at kBackup in this test, so the entry is kept for the path it records,
    // not for a subvolume found on disk. genRecvToken is stricter and looks for the subvolume.
    map[T2] = Entry{T2, kOther, 1000, "no", kBackup.c_str()}.json(now);   // resumable
    map[T3] = Entry{T3, kOther, 5, "no", ""}.json(now);                   // empty resume point
    map[T4] = Entry{T4, "", 0, "no", kNoBackup}.json(now);                // no path
    map[T5] = Entry{T5, kOther, 1000, "yes", kBackup.c_str()}.json(now);  // held, resumable
    writeMap(map);
    ASSERT_TRUE(RecvToken::removeUnusedTokens());
    Json::Value expected(Json::objectValue);
    for (const std::string &t : {T1, T2, T5}) expected[t] = map[t];
    EXPECT_EQ(readMap(), expected);
    // The file was written by writeMap with the umask's mode; the rewrite has to bring it to 0600.
    EXPECT_EQ(mapMode(), 0600u);
    // Nothing left to remove: the file stays as it is.
    struct stat st1 = {}, st2 = {};
    stat(kMap, &st1);
    ASSERT_TRUE(RecvToken::removeUnusedTokens());
    stat(kMap, &st2);
    EXPECT_EQ(st1.st_ino, st2.st_ino);
    // The inode shows a replaced file, the modification time one rewritten in place; both have to
    // stay the same.
    EXPECT_EQ(st1.st_mtim.tv_nsec, st2.st_mtim.tv_nsec);
}

TEST(ReceiveToken, DamagedMapReadsAsEmptyAndHealsOnTheNextIssue) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("mkdir -p /volume1/dst /usr/kest/etc/kestbtrfsreplica"));
    // An empty file, text cut off in the middle, valid JSON that is not an object, and an object
    // whose entry is a number instead of an object.
    for (const char *damage : {"", "{\"" /* cut */, "[1,2]",
                               "{\""
                               "11111111-1111-4111-8111-111111111111\":7}"}) {
        SCOPED_TRACE(damage);
        std::ofstream(kMap, std::ios::trunc) << damage;
        std::string value;
        EXPECT_FALSE(RecvToken::getRecvPath(T1, value));
        EXPECT_FALSE(RecvToken::isValidToken(T1));
        std::string token;
        ASSERT_EQ(RecvToken::genRecvToken(kDir, token), 0);
        // A size of one means the damaged content is gone, the entry holding 7 included, and just
        // the new token is left.
        EXPECT_EQ(readMap().size(), 1u);
        ASSERT_TRUE(RecvToken::removeRecvTokenAttr(token));
    }
}

TEST(ReceiveToken, ReceiveDirectoryAndNestedLeftoversAreRemoved) {
    TIDEWELL_IN_UNIT("256M");
    // share is a subvolume because the leftovers below include a read-only snapshot of it.
    ASSERT_TRUE(sh("mkdir -p /volume1/dst && btrfs -q subvolume create /volume1/share"));
    std::string token, dir;
    ASSERT_EQ(RecvToken::genRecvToken(kDir, token), 0);
    ASSERT_TRUE(RecvToken::getOrCreateReceiveTmpDir(token, dir));
    EXPECT_EQ(dir, "/volume1/@sharesnap_receiving/" + token);
    // The receive root lists live tokens: only root may read it.
    EXPECT_EQ(modeOf("/volume1/@sharesnap_receiving"), 0700u);
    // Asking again while the directory exists succeeds, so a resumed receive can use the same call
    // as a first one.
    ASSERT_TRUE(RecvToken::getOrCreateReceiveTmpDir(token, dir));
    // A resumable receive's leftovers: a read-only backup holding a nested
    // subvolume, a received snapshot, and things that are no subvolumes.
    ASSERT_TRUE(sh("cd " + dir +
                   " && btrfs -q subvolume create backup_snap && "
                   "btrfs -q subvolume create backup_snap/partial && "
                   "btrfs property set backup_snap ro true && "
                   "btrfs -q subvolume snapshot -r /volume1/share snapA && touch file && "
                   "mkdir plain && btrfs -q subvolume create plain/deep"));
    // Succeeds although things stay behind: it takes the subvolumes directly in the token's
    // directory, with those nested in them and despite the read-only property. The file stays, and
    // so does plain/deep, which lies below an ordinary directory.
    ASSERT_TRUE(RecvToken::removeReceiveTmpDir(token));
    EXPECT_EQ(access((dir + "/backup_snap").c_str(), F_OK), -1);
    EXPECT_EQ(access((dir + "/snapA").c_str(), F_OK), -1);
    EXPECT_EQ(access((dir + "/file").c_str(), F_OK), 0);
    EXPECT_EQ(access((dir + "/plain/deep").c_str(), F_OK), 0);
    // Asks btrfs itself and not just the path. grep -c prints 0 but exits with 1 when nothing
    // matches, so the second grep turns that count into success.
    EXPECT_TRUE(sh("btrfs subvolume list /volume1 | grep -c partial | grep -qx 0"));

    // The receive server's clean-up takes every subvolume below the token's
    // directory, then the directory once it is empty.
    ASSERT_TRUE(sh("rm " + dir + "/file && btrfs -q subvolume create " + dir +
                   "/backup_snap && "
                   "btrfs -q subvolume create " +
                   dir +
                   "/backup_snap/snap1 && "
                   "btrfs property set " +
                   dir + "/backup_snap ro true"));
    // This call does reach plain/deep. The ordinary directory plain remains, so the token's
    // directory is not empty yet and stays as well.
    ASSERT_TRUE(Utils::deleteBackupSnap("/volume1", "/volume1/@sharesnap_receiving", token));
    EXPECT_EQ(access((dir + "/plain/deep").c_str(), F_OK), -1);
    EXPECT_EQ(access((dir + "/backup_snap").c_str(), F_OK), -1);
    // rmdir succeeds on an empty directory alone; with plain gone, the next call finds nothing
    // inside and removes the token's directory too.
    ASSERT_TRUE(sh("rmdir " + dir + "/plain"));
    ASSERT_TRUE(Utils::deleteBackupSnap("/volume1", "/volume1/@sharesnap_receiving", token));
    EXPECT_EQ(access(dir.c_str(), F_OK), -1);
    EXPECT_TRUE(
        sh("btrfs subvolume list /volume1 | grep -v ' path share$' | grep -c . | grep -qx 0"));

    EXPECT_TRUE(RecvToken::removeReceiveTmpDir(token));  // nothing left: still fine
    // A missing receive root is an error, unlike the missing token directory just above, which
    // counts as done.
    EXPECT_FALSE(Utils::deleteBackupSnap("/volume1", "/volume1/missing", token));
    EXPECT_FALSE(Utils::deleteBackupSnap("/volume1", "/volume1/@sharesnap_receiving", ".."));
}

// The caller's address goes with the token it gets, whichever way it gets
// it (new, handed out again, resumed); a local call records none.
TEST(ReceiveToken, TheWebApiCallersAddressIsRecordedWithItsToken) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(sh("mkdir -p /volume1/dst /volume1/@sharesnap_receiving/" + T1 +
                   " && btrfs -q subvolume create " + kBackup));
    // Clears the variable on every way out of the test, an early return from a failed ASSERT
    // included, so the address does not reach later tests in the same process.
    struct Unset {
        ~Unset() { unsetenv("REMOTE_ADDR"); }
    } unset;
    std::string token;
    // Returns the address now recorded and leaves the token in the outer variable. It uses
    // EXPECT_EQ because a fatal ASSERT contains a plain return, which does not compile in a lambda
    // that returns a value.
    auto issue = [&](const char *caller) {
        if (caller == nullptr)
            unsetenv("REMOTE_ADDR");
        else
            setenv("REMOTE_ADDR", caller, 1);
        token.clear();
        EXPECT_EQ(RecvToken::genRecvToken(kDir, token), 0);
        return readMap()[token].get("issued_to", "<none>").asString();
    };
    EXPECT_EQ(issue(nullptr), "<none>");
    // Emptied so that the next call issues a new token instead of handing out the one from the
    // local call.
    writeMap(Json::Value(Json::objectValue));
    EXPECT_EQ(issue("192.0.2.7"), "192.0.2.7");
    const std::string first = token;
    // Handed out again to another caller: the latest caller counts.
    EXPECT_EQ(issue("2001:db8:1:2::5"), "2001:db8:1:2::5");
    EXPECT_EQ(token, first);
    // Not an address: nothing recorded, the last caller stays.
    EXPECT_EQ(issue("not-an-address"), "2001:db8:1:2::5");
    auto expected = RecvToken::expectedCallers(readMap(), time(nullptr));
    ASSERT_EQ(expected.size(), 1u);
    // IPv6 callers are grouped by their first 64 bits: 2001:db8:1:2::5 falls under
    // 2001:db8:1:2::/64.
    EXPECT_EQ(expected.begin()->first, "2001:db8:1:2::/64");
    // A resumable token is found again, and its new caller recorded with
    // the time it was handed out, though it was issued long before.
    Json::Value map(Json::objectValue);
    map[T1] = Entry{T1, kDir, 1000, "no", kBackup.c_str()}.json(time(nullptr));
    writeMap(map);
    const time_t before = time(nullptr);
    EXPECT_EQ(issue("198.51.100.4"), "198.51.100.4");
    EXPECT_EQ(token, T1);
    expected = RecvToken::expectedCallers(readMap(), time(nullptr));
    // Counted before the lookups below, since operator[] on a std::map would add a missing key.
    ASSERT_EQ(expected.count("198.51.100.4"), 1u);
    ASSERT_EQ(expected["198.51.100.4"].size(), 1u);
    EXPECT_GE(expected["198.51.100.4"][0].handedAt, before);
}

// Who a sender may come from, as a table of map entries.
TEST(ReceiveToken, ExpectedCallersAreThoseWhoseTokenIsStillUsable) {
    using Expected = RecvToken::ExpectedToken;
    // expectedCallers takes the time as an argument, so a fixed value makes the edges exact and no
    // retry is needed here.
    const time_t now = 1000000;
    // A token with a resume point does not run out, which is expressed as the largest time_t.
    const time_t forever = std::numeric_limits<time_t>::max();
    const struct {
        const char *what;
        const char *caller;  // nullptr: no member
        long age;
        const char *lock;
        const char *backup;
        long handedAgo;  // -1: no "issued_at"
        // The first second in which the token no longer counts. Issued at now - 30, it is valid up
        // to and including 120 s, that is now + 90, so until is now + 91.
        time_t until;    // 0: not expected
        time_t handedAt;
    } cases[] = {
        {"issued and unused", "192.0.2.1", 30, "no", kNoBackup, -1, now + 91, now - 30},
        {"valid in its lifetime's last second", "192.0.2.1", 120, "no", kNoBackup, -1, now + 1,
         now - 120},
        {"expired", "192.0.2.1", 121, "no", kNoBackup, -1, 0, 0},
        {"in use without a resume point", "192.0.2.1", 5, "yes", kNoBackup, -1, 0, 0},
        {"resumable", "192.0.2.1", 5000, "no", "/volume1/x", -1, forever, now - 5000},
        {"resumable, handed out again lately", "192.0.2.1", 5000, "no", "/volume1/x", 7, forever,
         now - 7},
        {"in use and resumable: the session holding it is its sender", "192.0.2.1", 5000, "yes",
         "/volume1/x", 7, 0, 0},
        {"an empty resume point is none", "192.0.2.1", 5000, "no", "", -1, 0, 0},
        {"issued before the address was recorded", nullptr, 5, "no", kNoBackup, -1, 0, 0},
        {"not an address", "volume1", 5, "no", kNoBackup, -1, 0, 0},
        {"an IPv4 peer of a dual-stack socket", "::ffff:192.0.2.1", 30, "no", kNoBackup, 20,
         now + 91, now - 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value map(Json::objectValue);
        map[T1] = Entry{T1, kDir, c.age, c.lock, c.backup}.json(now);
        if (c.caller != nullptr) map[T1]["issued_to"] = c.caller;
        // When present, this sets handedAt; otherwise the issue time does. The end of validity
        // still counts from "time": in the dual-stack case the hand-out is at now - 20 while until
        // stays now + 91.
        if (c.handedAgo >= 0) map[T1]["issued_at"] = Json::Int64(now - c.handedAgo);
        const auto expected = RecvToken::expectedCallers(map, now);
        if (c.until == 0) {
            EXPECT_TRUE(expected.empty());
        } else {
            ASSERT_EQ(expected.size(), 1u);
            EXPECT_EQ(expected.begin()->first, "192.0.2.1");
            EXPECT_EQ(expected.begin()->second, (std::vector<Expected>{{c.handedAt, c.until}}));
        }
    }
    // Two callers of one /64 share its room, each token one sender's.
    Json::Value map(Json::objectValue);
    map[T1] = Entry{T1, kDir, 100, "no", kNoBackup}.json(now);
    map[T1]["issued_to"] = "2001:db8::1";
    map[T2] = Entry{T2, kOther, 10, "no", kNoBackup}.json(now);
    map[T2]["issued_to"] = "2001:db8::2";
    const auto expected = RecvToken::expectedCallers(map, now);
    ASSERT_EQ(expected.size(), 1u);
    ASSERT_EQ(expected.count("2001:db8::/64"), 1u);
    // A copy, because the result is const and has to be sorted: the comparison should not depend
    // on the order in which the tokens were collected.
    std::vector<Expected> tokens = expected.at("2001:db8::/64");
    std::sort(tokens.begin(), tokens.end(),
              [](const Expected &a, const Expected &b) { return a.handedAt < b.handedAt; });
    // The tokens keep separate times under the shared key: issued 100 s ago leaves 121 - 100 = 21
    // s, issued 10 s ago leaves 111 s.
    EXPECT_EQ(tokens, (std::vector<Expected>{{now - 100, now + 21}, {now - 10, now + 111}}));
}

}  // namespace
