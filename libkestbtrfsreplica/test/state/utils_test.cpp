// Utilities that need no unit: the JSON state-file convention in a private
// directory, record locks between processes, and the pure helpers.
#include "kestbtrfsreplica/utils.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "file_probe.h"
#include "state/engine_log.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace {

using KestBtrfsReplica::Utils;
using TidewellTest::modeOf;
using TidewellTest::readFile;

class TempDir : public TidewellTest::TempDir {
public:
    std::string operator/(const std::string &name) const { return file(name); }
    // Counts names with ls -A, which includes dot files but not "." and "..", so a hidden
    // temporary file left behind raises the count. The path goes to a shell in single quotes and
    // must not contain one itself.
    int entries() const {
        FILE *ls = popen(("ls -A '" + path() + "' | wc -l").c_str(), "r");
        char line[64] = {};
        fgets(line, sizeof line, ls);
        pclose(ls);
        return atoi(line);
    }
};

// Without a mode argument the result depends on the target: a new file gets 0600, a replaced one
// 0644. An explicit mode holds for a replaced file too. Giving the file to foreign ids needs root,
// and the test stops there without it.
TEST(Utils, JsonToFileReplacesWholeAndSetsModesAndOwner) {
    TempDir dir;
    const std::string file = dir / "state";
    Json::Value value;
    value["k"] = "v";

    ASSERT_TRUE(Utils::JsonToFile(value, file));
    EXPECT_EQ(readFile(file), "{\"k\":\"v\"}");
    EXPECT_EQ(modeOf(file), 0600u);  // new files are private

    // A replaced file keeps its owner and becomes readable by all.
    ASSERT_EQ(chown(file.c_str(), 1234, 1235), 0);
    value["n"] = 2;
    ASSERT_TRUE(Utils::JsonToFile(value, file));
    struct stat st = {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 1235u);
    EXPECT_EQ(modeOf(file), 0644u);

    // Files holding credentials stay private through every rewrite.
    ASSERT_TRUE(Utils::JsonToFile(value, file, 0600));
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(st.st_uid, 1234u);

    // JsonCpp compares types as well as values, so the number 2 has to come back as an integer,
    // not as text or a double.
    Json::Value back;
    ASSERT_TRUE(Utils::JsonFromFile(back, file));
    EXPECT_EQ(back, value);
    EXPECT_EQ(dir.entries(), 1);  // no temporary file is left behind
}

TEST(Utils, JsonToFileFailsCleanly) {
    TempDir dir;
    EXPECT_FALSE(Utils::JsonToFile(Json::Value(1), ""));
    // The parent directory is not created on demand; the write fails instead.
    EXPECT_FALSE(Utils::JsonToFile(Json::Value(1), dir / "missing/state"));
    // A target that cannot be replaced (a directory) keeps its place and no
    // temporary file remains.
    ASSERT_EQ(mkdir((dir / "taken").c_str(), 0755), 0);
    // With something inside, the directory could not be cleared by a plain remove() either, so the
    // write has no way to succeed.
    ASSERT_EQ(mkdir((dir / "taken/x").c_str(), 0755), 0);
    EXPECT_FALSE(Utils::JsonToFile(Json::Value(1), dir / "taken"));
    // Only "taken" is there: the failed write into "missing" created nothing either.
    EXPECT_EQ(dir.entries(), 1);
}

// Parsing and being an object are separate answers: "[1,2]" parses yet is no object, so a caller
// that needs members has to check isObject() itself.
TEST(Utils, JsonFromFileTellsWhatDoesNotParse) {
    TempDir dir;
    struct Case {
        std::string content;
        bool parses;
        bool object;
    } cases[] = {
        {"", false, false},
        {"{\"a\":", false, false},
        {"garbage", false, false},
        {"[1,2]", true, false},
        {"{}", true, true},
        {"{\"a\":\"b\"}", true, true},
        // A file a peer's record filled with nesting that once threw.
        {std::string(100000, '['), false, false},
    };
    for (const Case &c : cases) {
        // The temporary stream is closed at the end of this statement, which flushes the content
        // before JsonFromFile opens the file. Opening it also truncates what the previous case
        // wrote.
        std::ofstream(dir / "f") << c.content;
        // Starts as a number, so isObject() can turn true only through the parse.
        Json::Value v(7);
        EXPECT_EQ(Utils::JsonFromFile(v, dir / "f"), c.parses) << c.content.substr(0, 16);
        EXPECT_EQ(v.isObject(), c.object) << c.content.substr(0, 16);
    }
    Json::Value v;
    EXPECT_FALSE(Utils::JsonFromFile(v, dir / "none"));
    EXPECT_FALSE(Utils::JsonFromFile(v, ""));
}

// A child that takes the lock and reports through a pipe once it holds it.
pid_t lockInChild(const std::string &path, bool exclusive, int &reportFd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // A second process is needed because record locks belong to a process: a second request from
    // the same one would not conflict with its own lock. The parent must close reportFd and reap
    // the child.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        int fd = -1;
        const bool ok = Utils::lockJsonFile(path, exclusive, fd);
        // Reported before the unlock, so the byte arrives while the lock is still held. "F" tells
        // a lock that failed from one that is still waited for.
        if (write(fds[1], ok ? "L" : "F", 1) != 1) _exit(1);
        Utils::unlockJsonFile(fd);
        // _exit skips the exit handlers and stdio buffers the child inherited from the test
        // process.
        _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies without reporting ends the
    // pipe instead of leaving the parent to wait out its timeout.
    close(fds[1]);
    reportFd = fds[0];
    return pid;
}

// A timeout of 0 only looks. poll() also returns 1 when the writer has gone, so the byte itself
// has to be read to learn whether the lock was taken.
bool reported(int fd, int timeoutMs) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1;
}

// Whether pid waits for a lock on path: the kernel lists such a wait as a
// "->" line of /proc/locks, with the waiter's pid and the file's inode.
// What the locks were when it does not.
bool waitsForLock(pid_t pid, const std::string &path, std::string &locks) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        locks = "no " + path;
        return false;
    }
    std::ifstream table("/proc/locks");
    std::string line;
    // The table writes a file as major:minor:inode and a space. With both delimiters, inode 123
    // does not match 08:01:1234 or 08:01:5123.
    const std::string inode = ":" + std::to_string(st.st_ino) + " ";
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, type, who;
        // A waiting line reads like "1: -> POSIX ADVISORY READ 4711 08:01:123 0 EOF", which puts
        // the pid sixth. A held lock has no arrow, so its second field is "POSIX" and the
        // comparison below rejects it.
        fields >> number >> arrow >> kind >> advisory >> type >> who;
        if (arrow == "->" && who == std::to_string(pid) && line.find(inode) != std::string::npos)
            return true;
        locks += line + "\n";
    }
    return false;
}

TEST(Utils, WriteLockExcludesOtherProcessesReadLocksShare) {
    TempDir dir;
    const std::string lock = dir / "x.lock";
    int fd = -1;
    ASSERT_TRUE(Utils::lockJsonFile(lock, true, fd));
    EXPECT_EQ(modeOf(lock), 0644u);

    int report = -1;
    const pid_t reader = lockInChild(lock, false, report);
    ASSERT_GT(reader, 0);
    // The reader waits while the write lock is held...
    ASSERT_TRUE(
        TidewellTest::waitFor("the reader's wait for the lock", std::chrono::seconds(30),
                              [&](std::string &saw) { return waitsForLock(reader, lock, saw); }));
    // The kernel has already listed the child as waiting, so one look without a delay is enough to
    // show that it has not got the lock.
    EXPECT_FALSE(reported(report, 0));
    ASSERT_TRUE(Utils::unlockJsonFile(fd));
    // ... and gets its lock once it is released.
    ASSERT_TRUE(reported(report, 10000));
    char c = 0;
    ASSERT_EQ(read(report, &c, 1), 1);
    EXPECT_EQ(c, 'L');
    close(report);
    waitpid(reader, nullptr, 0);

    // Read locks of two processes coexist.
    ASSERT_TRUE(Utils::lockJsonFile(lock, false, fd));
    // Record locks are not inherited through fork, so the child has to obtain a read lock of its
    // own while the parent holds one.
    const pid_t second = lockInChild(lock, false, report);
    ASSERT_TRUE(reported(report, 10000));
    close(report);
    waitpid(second, nullptr, 0);
    EXPECT_TRUE(Utils::unlockJsonFile(fd));

    // The lock file itself is created on demand, its directory is not. A failure leaves fd at -1,
    // never at a usable number.
    EXPECT_FALSE(Utils::lockJsonFile(dir / "no/such/dir.lock", true, fd));
    EXPECT_EQ(fd, -1);
}

TEST(Utils, GenTokenGivesUuidText) {
    std::string a, b;
    ASSERT_TRUE(Utils::genToken(a));
    ASSERT_TRUE(Utils::genToken(b));
    EXPECT_TRUE(Utils::isUUIDText(a)) << a;
    EXPECT_NE(a, b);
}

TEST(Utils, NamesFromOutsideAreCheckedBeforeTheyBecomePaths) {
    for (const char *good :
         {"0f8a3c2e-1b4d-4c6e-9a7b-2d3e4f5a6b7c", "0F8A3C2E-1B4D-4C6E-9A7B-2D3E4F5A6B7C"})
        EXPECT_TRUE(Utils::isUUIDText(good)) << good;
    // Each entry breaks one thing: empty, a path, one digit short, one too many, an underscore for
    // a hyphen, a slash among the digits, a letter that is not hexadecimal. Upper and lower case
    // digits both pass above.
    for (const char *bad :
         {"", "../../etc/passwd", "0f8a3c2e-1b4d-4c6e-9a7b-2d3e4f5a6b7",
          "0f8a3c2e-1b4d-4c6e-9a7b-2d3e4f5a6b7cc", "0f8a3c2e_1b4d-4c6e-9a7b-2d3e4f5a6b7c",
          "0f8a3c2e-1b4d-4c6e-9a7b-2d3e4f5a6b/c", "zf8a3c2e-1b4d-4c6e-9a7b-2d3e4f5a6b7c"})
        EXPECT_FALSE(Utils::isUUIDText(bad)) << bad;
    EXPECT_TRUE(Utils::isPathComponent("share-1.snap"));
    // The explicit length 3 keeps the NUL and the "b" in the string. Such a name must be refused,
    // since a system call would see only "a".
    for (const std::string &bad : {std::string(""), std::string("."), std::string(".."),
                                   std::string("a/b"), std::string("a\0b", 3)})
        EXPECT_FALSE(Utils::isPathComponent(bad));
}

TEST(Utils, SmallHelpers) {
    // Bytes below 0x10 show that the leading zero is kept, and bytes from 0x80 up that no sign is
    // extended into the text.
    const unsigned char digest[16] = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff,
                                      0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x9a};
    char *text = Utils::MD5ToString(digest);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "00017f80abcdefff102030405060709a");
    // The text is allocated for the caller, who releases it with free().
    free(text);

    struct {
        const char *path;
        const char *name;
    } names[] = {
        {"/volume1/share", "share"}, {"/volume1/share/", "share"}, {"share", "share"}, {"/", "/"}};
    // One trailing slash is ignored, so "/volume1/share/" still gives "share", while "/" stays
    // "/". An empty path fails and leaves the name as it was.
    for (const auto &c : names) {
        std::string name;
        ASSERT_TRUE(Utils::findShareName(c.path, name));
        EXPECT_EQ(name, c.name) << c.path;
    }
    std::string untouched = "x";
    EXPECT_FALSE(Utils::findShareName("", untouched));
    EXPECT_EQ(untouched, "x");

    EXPECT_TRUE(Utils::hasMember({"a", "b"}, "b"));
    EXPECT_FALSE(Utils::hasMember({"a", "b"}, "B"));
    EXPECT_FALSE(Utils::hasMember({}, ""));
}

// Runs the text through the hash and then JSON into a sorted map, so the hash's own order does not
// matter. The outcome of the fill goes to ok instead of being asserted, which lets a test see what
// a failed fill had already stored.
std::map<std::string, std::string> metaOf(const char *text, bool &ok) {
    WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
    ok = Utils::fillShareSnapMeta(text, &hash);
    Json::Value json;
    EXPECT_TRUE(Utils::hashToJson(hash, json));
    WLIBCSzHashFree(hash);
    std::map<std::string, std::string> out;
    for (const std::string &key : json.getMemberNames()) out[key] = json[key].asString();
    return out;
}

// A line is split at its first equals sign, so "b=2=3" gives "2=3", and blank lines are skipped. A
// line without one ends the fill with false: "a" stays, "c=3" is not reached. A repeated key takes
// the later value, and an empty value is kept.
TEST(Utils, SnapshotMetadataLinesBecomeHashAndJson) {
    bool ok = false;
    EXPECT_EQ(metaOf("a=1\n\nb=2=3\n", ok),
              (std::map<std::string, std::string>{{"a", "1"}, {"b", "2=3"}}));
    EXPECT_TRUE(ok);
    EXPECT_EQ(metaOf("a=1\nno equals sign\nc=3", ok),
              (std::map<std::string, std::string>{{"a", "1"}}));
    EXPECT_FALSE(ok);
    EXPECT_EQ(metaOf("k=old\nk=new\nempty=", ok),
              (std::map<std::string, std::string>{{"k", "new"}, {"empty", ""}}));
    EXPECT_TRUE(ok);

    // A failing key enumeration still answers true and leaves out alone.
    Json::Value out;
    out["kept"] = 1;
    EXPECT_TRUE(Utils::hashToJson(nullptr, out));
    EXPECT_EQ(out.size(), 1u);
}

// The number after the hyphen is read as C reads literals: 0x10 is 16 and 010 is 8. Leading blanks
// and trailing text are accepted. No digits, or a value beyond 32 bits, gives 1099. "-7146"
// returns 0 yet leaves build alone, so a caller has to initialise it even when the result is 0.
TEST(Utils, FirmwareBuildNumbers) {
    struct Case {
        const char *firmware;
        int result;
        unsigned int build;  // 99 when left as it was
    } cases[] = {
        {"6.1-7146", 0, 7146},
        {"7146", 0, 7146},
        {"-7146", 0, 99},
        {"7.2-7400", 0, 7400},
        {"7.2-0x10", 0, 16},
        {"7.2- 42abc", 0, 42},
        {"7.2-010", 0, 8},
        {"", 1099, 99},
        {"7.2-", 1099, 99},
        {"7.2-beta", 1099, 99},
        {"7.2-99999999999", 1099, 99},
    };
    for (const Case &c : cases) {
        unsigned int build = 99;
        EXPECT_EQ(Utils::parseFirmwareBuild(c.firmware, build), c.result) << c.firmware;
        EXPECT_EQ(build, c.build) << c.firmware;
    }
    unsigned int build = 99;
    // An empty version text gives the same 1099 as in the table and also leaves build untouched.
    EXPECT_EQ(Utils::askRemoteVersion(build, ""), 1099);
    EXPECT_EQ(build, 99u);
}

}  // namespace

TEST(EngineLog, TokensAndUnprovenPeerTextAreShortenedForLogLines) {
    struct Case {
        std::string in, token, excerpt;
    } cases[] = {
        {"", "", ""},
        {"abcdefgh", "abcdefgh", "abcdefgh"},
        {"0123456789abcdef", "01234567...", "0123456789abcdef"},
        {std::string("a\nb\x01\xff", 5), std::string("a\nb\x01\xff", 5), "a?b??"},
        {std::string(100, 'x'), "xxxxxxxx...", std::string(64, 'x') + "..."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KestBtrfsReplica::tokenForLog(c.in), c.token) << c.in;
        EXPECT_EQ(KestBtrfsReplica::excerptForLog(c.in), c.excerpt) << c.in;
    }
}
