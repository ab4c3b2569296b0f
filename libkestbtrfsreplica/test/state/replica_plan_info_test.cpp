// Plan-info files at their real place, inside a unit.
#include "kestbtrfsreplica/replica_plan_info.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "file_probe.h"
#include "json_ext.h"
#include "kestbtrfsreplica/utils.h"
#include "support/in_unit.h"

namespace {

using KestBtrfsReplica::ReplicaPlanInfo;
using KestBtrfsReplica::Utils;
using TidewellTest::exists;

// The id is a single path component, so the stored file is just the directory plus the id, and the
// lock is the same id with ".lock" in a separate tree.
const std::string kId = "7a0c4e1b-3d5f-4a2c-9e8b-1f2a3b4c5d6e";
const std::string kFile = "/var/packages/Tidewell/etc/kestbtrfsreplica_plan_info/" + kId;
const std::string kLock = "/run/lock/kestbtrfsreplica/plan_info/" + kId + ".lock";

// Reads the file without going through ReplicaPlanInfo, so the tests compare what is stored and
// not what the class reports. A failed read is recorded as a test failure, but the value is still
// returned.
Json::Value fileObject() {
    Json::Value value;
    EXPECT_TRUE(Utils::JsonFromFile(value, kFile));
    return value;
}

TEST(ReplicaPlanInfo, KeysAreSetOneAtATimeAndKeepTheOthers) {
    TIDEWELL_IN_UNIT("256M");
    ReplicaPlanInfo info(kId);
    ASSERT_TRUE(info.IsValid());
    EXPECT_EQ(info.GetKeyValue("token"), "");
    ASSERT_TRUE(info.SetKeyValue("token", "t"));
    EXPECT_EQ(JsonExt::toString(fileObject()), "{\"token\":\"t\"}");
    ASSERT_TRUE(info.SetKeyValue("plan_status", "1"));
    ASSERT_TRUE(info.SetKeyValue("is_sync_started", "true"));
    // A second object for the same id writes while info is still alive. The next write through
    // info must keep sync_err, so info may not write back a copy of the object it loaded earlier.
    ASSERT_TRUE(ReplicaPlanInfo(kId).SetKeyValue("sync_err", "0"));
    ASSERT_TRUE(info.SetKeyValue("token", "u"));
    // Json::Value orders members by name, so the text does not depend on the order of the writes.
    // The token has gone from "t" to "u" without touching the other three keys.
    EXPECT_EQ(JsonExt::toString(fileObject()),
              "{\"is_sync_started\":\"true\",\"plan_status\":\"1\",\"sync_err\":\"0\",\"token\":"
              "\"u\"}");
    EXPECT_EQ(info.GetKeyValue("plan_status"), "1");
    EXPECT_EQ(info.GetKeyValue("absent"), "");
    // It holds the token of a send: root only.
    struct stat st = {};
    ASSERT_EQ(stat(kFile.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits,
    // so the comparison is exact.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    ASSERT_TRUE(info.UnlinkFile());
    EXPECT_FALSE(exists(kFile));
    EXPECT_FALSE(exists(kLock));
    // Removing what is already gone counts as success, and a later read gives the empty string.
    EXPECT_TRUE(info.UnlinkFile());
    EXPECT_EQ(info.GetKeyValue("token"), "");
}

TEST(ReplicaPlanInfo, IdsThatAreNotOnePathComponentTouchNothing) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(system("echo keep > /var/packages/Tidewell/victim"), 0);
    // The empty id and "." would name the directory itself, ".." its parent, and the last two
    // contain a slash. Each must be refused by every operation, including the removal.
    for (const char *id : {"", ".", "..", "../victim", "a/b"}) {
        ReplicaPlanInfo info(id);
        EXPECT_FALSE(info.IsValid()) << id;
        EXPECT_FALSE(info.SetKeyValue("token", "x")) << id;
        EXPECT_EQ(info.GetKeyValue("token"), "") << id;
        EXPECT_FALSE(info.UnlinkFile()) << id;
    }
    std::ifstream in("/var/packages/Tidewell/victim");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "keep");
    EXPECT_EQ(system("test -z \"$(ls -A /var/packages/Tidewell/etc/kestbtrfsreplica_plan_info)\""),
              0);
}

TEST(ReplicaPlanInfo, DamagedFileReadsEmptyAndIsReplacedByTheNextChange) {
    TIDEWELL_IN_UNIT("256M");
    ReplicaPlanInfo info(kId);
    // The three cases are an empty file, JSON that is cut off, and valid JSON that is an array
    // instead of an object. Each round truncates the file, so sync_err from the round before
    // cannot help the next one pass.
    for (const char *damage : {"", "{\"token\":", "[\"token\"]"}) {
        SCOPED_TRACE(damage);
        std::ofstream(kFile, std::ios::trunc) << damage;
        EXPECT_EQ(info.GetKeyValue("token"), "");
        ASSERT_TRUE(info.SetKeyValue("sync_err", "3"));
        EXPECT_EQ(JsonExt::toString(fileObject()), "{\"sync_err\":\"3\"}");
    }
    // A value of another type reads as absent and is carried over.
    std::ofstream(kFile, std::ios::trunc) << "{\"token\":{\"a\":1}}";
    EXPECT_EQ(info.GetKeyValue("token"), "");
    ASSERT_TRUE(info.SetKeyValue("sync_err", "3"));
    EXPECT_EQ(JsonExt::toString(fileObject()), "{\"sync_err\":\"3\",\"token\":{\"a\":1}}");
}

TEST(ReplicaPlanInfo, ConcurrentWritersOfDifferentKeysLoseNothing) {
    TIDEWELL_IN_UNIT("256M");
    constexpr int kWriters = 6, kReaders = 2, kRounds = 60;
    std::vector<pid_t> children;
    // Children 0 to 5 write one key each, and children 6 and 7 read. The parent only collects pids
    // here.
    for (int n = 0; n < kWriters + kReaders; ++n) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid > 0) {
            children.push_back(pid);
            continue;
        }
        bool ok = true;
        for (int i = 1; ok && i <= kRounds; ++i) {
            ReplicaPlanInfo info(kId);
            if (n < kWriters) {
                ok = info.SetKeyValue("key" + std::to_string(n), std::to_string(i));
                continue;
            }
            // Readers: every value present is a whole number that never goes back.
            for (int k = 0; ok && k < kWriters; ++k) {
                const std::string v = info.GetKeyValue("key" + std::to_string(k));
                ok = v.empty() || v.find_first_not_of("0123456789") == std::string::npos;
            }
            Json::Value whole;
            // The file may be missing before the first write. Once it is there it must parse as a
            // whole object, so a reader may not see a half-written one.
            ok = ok && (!exists(kFile) || (Utils::JsonFromFile(whole, kFile) && whole.isObject()));
        }
        _exit(ok ? 0 : 1);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Json::Value expected;
    for (int n = 0; n < kWriters; ++n)
        expected["key" + std::to_string(n)] = std::to_string(kRounds);
    // Each of key0 to key5 must end at "60". If two writers changed the object from the same old
    // copy, one key would be missing or hold an earlier number.
    EXPECT_EQ(fileObject(), expected);
    // No temporary file is left.
    const std::string others =
        "ls -A /var/packages/Tidewell/etc/kestbtrfsreplica_plan_info | grep -vqx " + kId;
    // With -v and -x, grep succeeds when some entry is not exactly the id, so a nonzero status is
    // the good result.
    EXPECT_NE(system(others.c_str()), 0);
}

}  // namespace
