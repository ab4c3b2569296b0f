// The transfer status file at its real place, inside a unit.
#include "kestbtrfsreplica/sync_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_probe.h"
#include "json_ext.h"
#include "kestbtrfsreplica/utils.h"
#include "support/in_unit.h"
#include "support/temp_dir.h"

namespace {

using KestBtrfsReplica::SyncStatus;
using KestBtrfsReplica::Utils;
using TidewellTest::exists;
using TidewellTest::modeOf;
using TidewellTest::readFile;

// The token is UUID text, the form that SyncStatus requires. The status file carries the bare
// token as its name, and the lock lives in another tree under the token plus ".lock".
const std::string kToken = "6c1e0d52-5f3a-4c1e-8f0e-2a3b4c5d6e7f";
const std::string kFile = "/usr/local/kestbtrfsreplica/" + kToken;
const std::string kLock = "/run/lock/kestbtrfsreplica/sync_status/" + kToken + ".lock";

// The object in the block, which must be NUL-padded JSON of 1024 bytes.
Json::Value objectIn(const std::string &path) {
    // The size is checked on the whole block, while c_str() ends at the first NUL, so the parser
    // sees the JSON without its padding.
    const std::string block = readFile(path);
    EXPECT_EQ(block.size(), 1024u);
    Json::Value value;
    EXPECT_TRUE(JsonExt::fromString(block.c_str(), value)) << block.c_str();
    return value;
}

// Whether a user other than root can list the directory.
bool listableByOthers(const std::string &dir) {
    // The ids are dropped in a child process because root could not take them back afterwards, and
    // the rest of the test needs root.
    const pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, since a process that has given up its root user id may no longer
        // change its group ids. Exit status 2 also comes back as false to the caller.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
        _exit(opendir(dir.c_str()) != nullptr ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

TEST(SyncStatus, FreshTokenReadsNothingAndFirstWriterMakesTheObject) {
    TIDEWELL_IN_UNIT("256M");
    // The directory must be missing at the start, so that the modes checked below are those given
    // by SyncStatus itself and not left from the setup.
    ASSERT_FALSE(exists("/usr/local/kestbtrfsreplica"));
    SyncStatus status(kToken);
    ASSERT_TRUE(status.isValid());
    // Binding to a token already creates the file, but with no content. The 1024-byte block
    // appears with the first setter.
    EXPECT_TRUE(status.isFileExist());
    EXPECT_EQ(readFile(kFile), "");
    // Status files and their locks are named after the token, a receive
    // credential: no other user may list them or read a status.
    EXPECT_EQ(modeOf("/usr/local/kestbtrfsreplica"), 0700u);
    EXPECT_EQ(modeOf("/run/lock/kestbtrfsreplica/sync_status"), 0700u);
    EXPECT_EQ(modeOf(kFile), 0600u);
    EXPECT_FALSE(listableByOthers("/usr/local/kestbtrfsreplica"));
    EXPECT_FALSE(listableByOthers("/run/lock/kestbtrfsreplica/sync_status"));
    // The parent lock directory may be listed. This positive case also shows that the helper's
    // child can drop its ids and list a directory, which gives the two refusals above their
    // meaning.
    EXPECT_TRUE(listableByOthers("/run/lock/kestbtrfsreplica"));
    int state = 9, errcode = 9;
    EXPECT_FALSE(status.getState(state, errcode));
    // getTotalSize returns the number itself and has no way to report a failure, so a missing
    // total reads as 0.
    EXPECT_EQ(status.getTotalSize(), 0u);

    ASSERT_TRUE(status.setPid(-1));
    // A setter stores its own key and adds no defaults for the others.
    EXPECT_EQ(JsonExt::toString(objectIn(kFile)), "{\"pid\":-1}");
    int pid = 0;
    ASSERT_TRUE(status.getPid(pid));
    EXPECT_EQ(pid, -1);

    // A second bind keeps the first token.
    EXPECT_TRUE(SyncStatus::initSyncStatus(status, "0e6d3b1a-7c2f-4a9e-b1d0-c3e4f5a6b7c8"));
    ASSERT_TRUE(status.setStatus(2, 36));
    ASSERT_TRUE(status.getState(state, errcode));
    EXPECT_EQ(state, 2);
    EXPECT_EQ(errcode, 36);
    EXPECT_FALSE(exists("/usr/local/kestbtrfsreplica/0e6d3b1a-7c2f-4a9e-b1d0-c3e4f5a6b7c8"));

    // A reader stops at its first missing key: state is filled, not the sizes.
    uint64_t synced = 7, total = 7;
    EXPECT_FALSE(status.getStateAndProgress(state, errcode, synced, total));
    EXPECT_EQ(synced, 7u);
}

TEST(SyncStatus, TokensThatAreNotUuidTextNameNoFile) {
    TIDEWELL_IN_UNIT("256M");
    // The directory is made beforehand so that "../victim" would really resolve to
    // /usr/local/victim if the token were joined to the path unchecked.
    ASSERT_EQ(system("mkdir -p /usr/local/kestbtrfsreplica && echo keep > /usr/local/victim"), 0);
    // The token "x" is a valid file name, yet it is refused as well: the rule is UUID text, not
    // merely one path component.
    for (const std::string token : {"", "../victim", "../../usr/local/victim", "x"}) {
        SyncStatus status(token);
        EXPECT_FALSE(status.isValid()) << token;
        EXPECT_FALSE(status.setPid(1)) << token;
        EXPECT_FALSE(SyncStatus::initSyncStatus(status, token));
        // Cleaning a refused token reports success, because there is no file that belongs to it.
        // The victim's content is compared after the loop.
        EXPECT_TRUE(SyncStatus::cleanFile(token));
    }
    EXPECT_EQ(readFile("/usr/local/victim"), "keep\n");
    EXPECT_FALSE(Utils::initSendStatus(""));
    EXPECT_FALSE(Utils::initSendStatus("../victim"));
}

TEST(SyncStatus, DamagedBlockReadsAsEmptyObject) {
    TIDEWELL_IN_UNIT("256M");
    // This temporary object creates the directory and the file. The streams below can create a
    // file but not a missing directory.
    ASSERT_TRUE(SyncStatus(kToken).isValid());
    for (const std::string damage : {"{\"state\":1,\"errc", "[1,2,3]", "\xff\xfe garbage"}) {
        {
            // The inner scope closes the stream, and so flushes the damage to disk, before
            // SyncStatus reads the file.
            std::ofstream out(kFile, std::ios::binary | std::ios::trunc);
            out << damage;
        }
        SyncStatus status(kToken);
        int state = 0, errcode = 0;
        EXPECT_FALSE(status.getState(state, errcode)) << damage;
        EXPECT_EQ(status.getTotalSize(), 0u);
        ASSERT_TRUE(status.setSyncedSize(42)) << damage;
        // The first setter after the damage starts from an empty object, so nothing of the old
        // text survives and the block has its full size again.
        EXPECT_EQ(JsonExt::toString(objectIn(kFile)), "{\"sync_size\":42}");
    }
    // Keys of the wrong type read as missing, never as a crash.
    {
        std::ofstream out(kFile, std::ios::binary | std::ios::trunc);
        out << "{\"state\":\"x\",\"errcode\":{},\"pid\":[],\"sync_size\":-5,"
               "\"total_sync_size\":\"9\",\"success_snapshots\":7}";
    }
    // No value is converted to fit: -5 is not an unsigned size, the text "9" is not a number and 7
    // is not a list of names. The total has no failure result, so it reads as 0.
    SyncStatus status(kToken);
    int state = 0, errcode = 0, pid = 0;
    uint64_t synced = 0;
    std::vector<std::string> names;
    EXPECT_FALSE(status.getState(state, errcode));
    EXPECT_FALSE(status.getPid(pid));
    EXPECT_FALSE(status.getSyncedSize(synced));
    EXPECT_EQ(status.getTotalSize(), 0u);
    EXPECT_FALSE(status.getSuccessSnapshots(names));
}

TEST(SyncStatus, TotalSizeFromTheLastAboutLineOfAStream) {
    TIDEWELL_IN_UNIT("256M");
    SyncStatus status(kToken);
    FILE *three = fmemopen(const_cast<char *>("About:10\nsomething else\nAbout:25\n"), 34, "r");
    // Two lines match, 10 and then 25. The later one wins, and the unrelated line between them is
    // passed over.
    ASSERT_TRUE(status.setTotalSize(three));
    fclose(three);
    EXPECT_EQ(status.getTotalSize(), 25u);
    FILE *none = fmemopen(const_cast<char *>("nothing\n"), 8, "r");
    // A stream without a matching line is no error and leaves the stored total at 25 instead of
    // resetting it to 0.
    ASSERT_TRUE(status.setTotalSize(none));
    fclose(none);
    EXPECT_EQ(status.getTotalSize(), 25u);
    EXPECT_FALSE(status.setTotalSize(static_cast<FILE *>(nullptr)));

    // No snapshots: nothing is started and the stream stays as it was.
    FILE *stream = reinterpret_cast<FILE *>(0x1);
    uint64_t total = 3;
    EXPECT_TRUE(SyncStatus::getTotalSize({}, "", {}, total, stream));
    EXPECT_EQ(stream, reinterpret_cast<FILE *>(0x1));
    EXPECT_EQ(total, 3u);
}

// A transfer that reads as running while the process its status names is
// not the one that wrote it (gone, or a later process given its pid) becomes
// failed; any other status stays as it is.
TEST(SyncStatus, ARunningStateWhoseWriterIsGoneBecomesFailed) {
    TIDEWELL_IN_UNIT("256M");
    // A process that lives through the test, and the pid of one that ended.
    const pid_t alive = fork();
    if (alive == 0) {
        // This child sleeps until the test kills it at the end, so its pid stays valid for all
        // rows of the table.
        pause();
        _exit(0);
    }
    ASSERT_GT(alive, 0);
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    // The child must be reaped here. Until then it would remain as a zombie and its pid would
    // still name a process.
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
    // kOlderFile stores the living child's pid but makes the file older than that process. kNoPid
    // stores -1, while kNone leaves the member out altogether.
    enum Writer { kAlive, kEnded, kOlderFile, kNoPid, kNone };
    const struct {
        const char *name;
        int state;
        Writer writer;
        bool failed;
    } table[] = {
        {"moving data, writer alive", 1, kAlive, false},
        {"moving data, writer ended", 1, kEnded, true},
        {"standby with the writer's pid, writer ended", 0, kEnded, true},
        {"standby before a worker recorded its pid", 0, kNoPid, false},
        {"pid now names a process that started after the last write", 1, kOlderFile, true},
        {"paused", 4, kEnded, false},
        {"failed", 2, kEnded, false},
        {"finished", 5, kEnded, false},
        {"no pid member", 1, kNone, false},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // Each row starts from no file. Otherwise the pid written by an earlier row would still be
        // there in the row that needs the member to be absent.
        SyncStatus::cleanFile(kToken);
        SyncStatus status(kToken);
        ASSERT_TRUE(status.setStatus(row.state, 0));
        ASSERT_TRUE(status.setSyncedSize(700));
        if (row.writer != kNone) {
            ASSERT_TRUE(status.setPid(row.writer == kNoPid   ? -1
                                      : row.writer == kEnded ? ended
                                                             : alive));
        }
        // The time must be set back after the last setter, since each write gives the file a new
        // modification time. The child started moments ago and the file now claims an hour, so the
        // process that holds this pid cannot have written it.
        if (row.writer == kOlderFile) {
            const struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0},
                                                {time(nullptr) - 3600, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, kFile.c_str(), hourAgo, 0), 0);
        }
        // The object is taken just before the call and only state, errcode and pid are changed in
        // the expectation. This also proves that the synced size of 700 survives the change to
        // failed.
        const Json::Value before = objectIn(kFile);
        // The result tells whether this call changed the status. For a row that failed, the second
        // call finds state 2, which no longer counts as running, and so returns false.
        EXPECT_EQ(status.failWhenWriterGone(1059), row.failed);
        Json::Value expected = before;
        if (row.failed) {
            expected["state"] = 2;
            expected["errcode"] = 1059;
            expected["pid"] = -1;
        }
        EXPECT_EQ(objectIn(kFile), expected);
        // Once failed it stays so.
        EXPECT_FALSE(status.failWhenWriterGone(1059));
    }
    // The child would otherwise sleep on after the test, and waitpid removes its zombie.
    kill(alive, SIGKILL);
    waitpid(alive, nullptr, 0);
    SyncStatus::cleanFile(kToken);
}

TEST(SyncStatus, InitSendStatusResetsOnlyANewTransfersCounters) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_TRUE(Utils::initSendStatus(kToken));
    EXPECT_EQ(JsonExt::toString(objectIn(kFile)),
              "{\"errcode\":0,\"pid\":-1,\"state\":0,\"sync_size\":0,\"total_sync_size\":0}");

    SyncStatus status(kToken);
    // State 4 makes the next initSendStatus a resume. State and pid go back to 0 and -1, so the
    // old 321 is forgotten, while 1200 and 5000 stay.
    ASSERT_TRUE(status.setStatus(4, 0));
    ASSERT_TRUE(status.setPid(321));
    ASSERT_TRUE(status.setSyncedSize(1200));
    ASSERT_TRUE(status.setTotalSize(5000));
    // A resumed transfer keeps its counters.
    ASSERT_TRUE(Utils::initSendStatus(kToken));
    EXPECT_EQ(JsonExt::toString(objectIn(kFile)),
              "{\"errcode\":0,\"pid\":-1,\"state\":0,\"sync_size\":1200,\"total_sync_size\":5000}");

    EXPECT_TRUE(SyncStatus::cleanFile(kToken));
    EXPECT_FALSE(exists(kFile));
    // Cleaning removes the lock file together with the status file, and a second call with nothing
    // left still succeeds.
    EXPECT_FALSE(exists(kLock));
    EXPECT_TRUE(SyncStatus::cleanFile(kToken));
}

// A finished transfer reads as all of it moved: a resumed one counted only
// what it sent after the receiver's resume point, and an estimate may fall a
// little short of the stream.
TEST(SyncStatus, FinishedStateMakesTheSyncedCountAndTheTotalEqual) {
    TIDEWELL_IN_UNIT("256M");
    struct Case {
        // The last number is the larger of the first two: 1200 of 5000 ends as 5000 for both, and
        // 5010 of 5000 raises the total to 5010. Neither number may shrink.
        uint64_t synced, total, both;
    } cases[] = {{1200, 5000, 5000}, {5010, 5000, 5010}, {0, 0, 0}, {7, 7, 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.synced) + " of " + std::to_string(c.total));
        SyncStatus status(kToken);
        ASSERT_TRUE(status.setStatus(1, 0));
        ASSERT_TRUE(status.setSyncedSize(c.synced));
        ASSERT_TRUE(status.setTotalSize(c.total));
        // One call sets the state to 5, clears the error code and evens out the two sizes.
        ASSERT_TRUE(status.setFinished());
        int state = -1, errcode = -1;
        uint64_t synced = 0, total = 0;
        ASSERT_TRUE(status.getStateAndProgress(state, errcode, synced, total));
        EXPECT_EQ(state, 5);
        EXPECT_EQ(errcode, 0);
        EXPECT_EQ(synced, c.both);
        EXPECT_EQ(total, c.both);
        EXPECT_TRUE(SyncStatus::cleanFile(kToken));
    }
}

// The names depend only on the index, so a shorter list is the beginning of a longer one, and
// another process can build the same list again for comparison.
std::vector<std::string> snapshotNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("GMT+08-2024.01.01-00.00." + std::to_string(i));
    return names;
}

TEST(SyncStatus, LongSnapshotListKeepsEveryNameAndTheBlockReadable) {
    TIDEWELL_IN_UNIT("256M");
    SyncStatus status(kToken);
    ASSERT_TRUE(status.setStatus(1, 0));
    ASSERT_TRUE(status.setPid(77));
    // The names have 25 to 27 characters, so 200 of them come to 5290 before quotes and commas,
    // far more than a block of 1024 bytes can hold.
    const std::vector<std::string> many = snapshotNames(200);

    ASSERT_TRUE(status.setSuccessSnapshots(many));
    // The block must still be complete and parse, with pid and state intact, although the names
    // did not fit. They go to a file beside it, named with the suffix checked below and just as
    // private.
    Json::Value block = objectIn(kFile);
    EXPECT_EQ(block["pid"], 77);
    EXPECT_EQ(block["state"], 1);
    EXPECT_EQ(modeOf(kFile + ".success_snapshots"), 0600u);
    std::vector<std::string> back;
    ASSERT_TRUE(status.getSuccessSnapshots(back));
    EXPECT_EQ(back, many);

    // Later writes of other keys keep the names.
    ASSERT_TRUE(status.setStatus(5, 0));
    back.clear();
    // A new object has to find the names on disk, so they cannot come from the memory of the
    // object that stored them.
    ASSERT_TRUE(SyncStatus(kToken).getSuccessSnapshots(back));
    EXPECT_EQ(back, many);
    int state = 0, errcode = 0;
    ASSERT_TRUE(status.getState(state, errcode));
    EXPECT_EQ(state, 5);

    // A list that fits goes back into the block.
    const std::vector<std::string> few = snapshotNames(3);
    ASSERT_TRUE(status.setSuccessSnapshots(few));
    // Three names take 75 characters and fit, so the list is expected in the block itself. Reading
    // must then return these three and not the 200 stored beside the block earlier.
    EXPECT_EQ(objectIn(kFile)["success_snapshots"].size(), 3u);
    ASSERT_TRUE(status.getSuccessSnapshots(back));
    EXPECT_EQ(back, few);

    // The long list is stored once more so that the extra file exists when cleanFile runs. The
    // directory must be empty afterwards, so cleaning has to remove that file too.
    ASSERT_TRUE(status.setSuccessSnapshots(many));
    EXPECT_TRUE(SyncStatus::cleanFile(kToken));
    EXPECT_EQ(system("test -z \"$(ls -A /usr/local/kestbtrfsreplica)\""), 0);
}

// Each writer process owns one key and writes rising values; readers check
// that no value ever goes back, which a lost update would cause.
TEST(SyncStatus, ConcurrentWritersOfDifferentKeysLoseNothing) {
    TIDEWELL_IN_UNIT("256M");
    // The file is created before the fork, so a reader that comes first finds an empty file and
    // not a missing one.
    ASSERT_TRUE(SyncStatus(kToken).isValid());
    constexpr int kRounds = 150;
    // The last enumerator serves as the count: five writers, each with its own setter, and two
    // readers that share the default branch.
    enum Role { kState, kPid, kSynced, kTotal, kNames, kReader1, kReader2, kRoles };
    std::vector<pid_t> children;
    for (int role = 0; role < kRoles; ++role) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid > 0) {
            children.push_back(pid);
            continue;
        }
        // Each child binds its own object after the fork, so the processes meet only through the
        // file and its lock, as separate programs would.
        SyncStatus status(kToken);
        bool ok = status.isValid();
        int lastState = -1, lastPid = -1;
        uint64_t lastSynced = 0, lastTotal = 0;
        size_t lastNames = 0;
        bool seenBlock = false;
        for (int i = 1; ok && i <= kRounds; ++i) {
            switch (role) {
                case kState:
                    // Both values are the same number and are written by one call, so a reader
                    // that sees them differ has caught a half-applied update.
                    ok = status.setStatus(i, i);
                    break;
                case kPid:
                    ok = status.setPid(i);
                    break;
                case kSynced:
                    ok = status.setSyncedSize(i * 1000ULL);
                    break;
                case kTotal:
                    ok = status.setTotalSize(i * 7000ULL);
                    break;
                case kNames:
                    // The list grows by one name every three rounds, from none to 50. Fifty names
                    // are 1290 characters, so during the run the list outgrows the block and moves
                    // to the file beside it while readers are active.
                    ok = status.setSuccessSnapshots(snapshotNames(i / 3));
                    break;
                default: {
                    int state = 0, errcode = 0, p = 0;
                    uint64_t synced = 0, total = 0;
                    std::vector<std::string> names;
                    // Keys not written yet are absent; whatever is present only rises.
                    if (status.getState(state, errcode)) {
                        ok = state >= lastState && state == errcode;
                        lastState = state;
                    }
                    // The assignment binds tighter than the comma, so the new value is compared
                    // with the old one first and only then remembered.
                    if (ok && status.getPid(p)) ok = p >= lastPid, lastPid = p;
                    if (ok && status.getSyncedSize(synced))
                        ok = synced >= lastSynced, lastSynced = synced;
                    // A total that is not written yet reads as 0, which equals the starting value
                    // of lastTotal, so no separate check for a missing key is needed.
                    total = status.getTotalSize();
                    ok = ok && total >= lastTotal;
                    lastTotal = total;
                    if (ok && status.getSuccessSnapshots(names))
                        ok = names.size() >= lastNames, lastNames = names.size();
                    // The file is empty only until the first writer's block.
                    const size_t size = readFile(kFile).size();
                    // A reader may see a full block or, before the first one, an empty file. Any
                    // other size, or an empty file after a block was seen, means that a write was
                    // visible in the middle.
                    ok = ok && (size == 1024 || (size == 0 && !seenBlock));
                    seenBlock = seenBlock || size == 1024;
                }
            }
        }
        // The child must end here, or it would go on with the parent's loop and fork further
        // children. _exit also skips the exit handlers inherited from the test program.
        _exit(ok ? 0 : 1);
    }
    for (pid_t pid : children) {
        int wstatus = 0;
        ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    }
    SyncStatus status(kToken);
    int state = 0, errcode = 0, pid = 0;
    uint64_t synced = 0, total = 0;
    std::vector<std::string> names;
    // This reader needs all four keys, so its success alone shows that none was lost. The values
    // must be those of round 150: state and error 150, 150000 bytes synced of 1050000.
    ASSERT_TRUE(status.getStateAndProgress(state, errcode, synced, total));
    ASSERT_TRUE(status.getPid(pid));
    ASSERT_TRUE(status.getSuccessSnapshots(names));
    EXPECT_EQ(state, kRounds);
    EXPECT_EQ(errcode, kRounds);
    EXPECT_EQ(pid, kRounds);
    EXPECT_EQ(synced, kRounds * 1000ULL);
    EXPECT_EQ(total, kRounds * 7000ULL);
    // The last round stores 150 / 3 = 50 names, and the block must still have its fixed size
    // although the names lie outside it.
    EXPECT_EQ(names, snapshotNames(kRounds / 3));
    EXPECT_EQ(readFile(kFile).size(), 1024u);
}

}  // namespace
