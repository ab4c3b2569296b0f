// Cluster library functions that need none of the system's fixed paths.
#include "kestcore/cluster.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kestcore/error.h"
#include "support/test_unit.h"
#include "test_support.h"

using kestcoretest::clearError;
using kestcoretest::readFile;
using kestcoretest::TempDir;
using kestcoretest::writeFile;

// Pins down the return codes and edge cases of the cluster helpers: bounded formatting,
// configuration key names, lock indexes, a file used as a queue of lines, and the environment set
// up for cluster tools. Lookups are driven by tables of input and expected answer, while the file
// helpers work on real files in a temporary directory. Steps that change the user id or the
// environment run in a child process and report through its exit code, so the test process keeps
// its own state. Failures mostly show as -1 or false, but some helpers answer 0 for a missing
// file.
TEST(HAUtil, SnprintfRefusesWhatDoesNotFit) {
    char buf[8];
    EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%s-%d", "ab", 12), 5);
    EXPECT_STREQ(buf, "ab-12");
    // Seven characters and the terminator fill the eight bytes exactly. An eighth character leaves
    // no room for the terminator, so the call answers -1 instead of a shortened length.
    EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%s", "1234567"), 7);
    EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%s", "12345678"), -1);
    EXPECT_EQ(HASnprintf(nullptr, 8, "x"), -1);
    EXPECT_EQ(HASnprintf(buf, 0, "x"), -1);
}

TEST(HAUtil, StringFormatCutsAt4095Bytes) {
    EXPECT_EQ(HAStringFormat("%s:%d", "node", 7), "node:7");
    // The limit counts characters without the terminator: of 5000, the last 905 are dropped and
    // nothing in the returned string tells the caller so.
    std::string longText(5000, 'x');
    std::string cut = HAStringFormat("%s", longText.c_str());
    EXPECT_EQ(cut, std::string(4095, 'x'));
}

TEST(HAUtil, ProcExePathIsTheProgramFile) {
    char expected[1024] = {}, got[1024] = {};
    // readlink adds no terminator, so it gets one byte less than the zeroed array holds, and the
    // last zero ends the string.
    ASSERT_GT(readlink("/proc/self/exe", expected, sizeof(expected) - 1), 0);
    EXPECT_EQ(HAProcExePathGet(getpid(), got, sizeof(got) - 1), 0);
    EXPECT_STREQ(got, expected);
    EXPECT_EQ(HAProcExePathGet(-5, got, sizeof(got) - 1), -1);
    EXPECT_EQ(HAProcExePathGet(getpid(), nullptr, 10), -1);
}

TEST(HAConfKeys, NamesOfRealTypes) {
    // The name is the key with the index after it, with or without an underscore depending on the
    // key: ha_if3 but ha_mac_0. Indexes of HA_CONF_HA_IP run from 0 to 11, so 12 and -1 are
    // refused, as is a type such as HA_CONF_LOCAL_DRBD_IP that has no key of its own here.
    struct Case {
        int type, index;
        bool ok;
        const char *name;
    } cases[] = {
        {HA_CONF_DRBD_IF, 5, true, "drbd_if"},  // the index of a single key is ignored
        {HA_CONF_COROSYNC_KEY, 0, true, "corosync_key"},
        {HA_CONF_LAN_NUM, 0, true, "lan_num"},
        {HA_CONF_HA_IF, 3, true, "ha_if3"},
        {HA_CONF_HA_IP, 11, true, "ha_ip11"},
        {HA_CONF_HA_MAC, 0, true, "ha_mac_0"},
        {HA_CONF_MAC1, 7, true, "mac1_7"},
        {HA_CONF_HA_IP, 12, false, nullptr},
        {HA_CONF_HA_IP, -1, false, nullptr},
        {HA_CONF_LOCAL_DRBD_IP, 0, false, nullptr},
        {-1, 0, false, nullptr},
    };
    for (const Case &c : cases) {
        char name[HA_CONF_KEY_SIZE] = {};
        EXPECT_EQ(HAConfKeyNameGet(c.type, c.index, name), c.ok) << c.type << "/" << c.index;
        if (c.ok) {
            EXPECT_STREQ(name, c.name);
        }
    }
    EXPECT_FALSE(HAConfKeyNameGet(HA_CONF_HOST0, 0, nullptr));
}

TEST(HAConfKeys, RealTypesMapToThemselvesAndOthersFail) {
    for (int type = 0; type <= HA_CONF_LAST_REAL; type++) {
        // Starting from -1, which is no type, shows up a call that answers true without storing
        // anything.
        int real = -1;
        EXPECT_TRUE(HAConfTypeMap(type, &real));
        EXPECT_EQ(real, type);
    }
    // 99 is a marker: a refused type must leave the caller's variable as it was.
    int real = 99;
    EXPECT_FALSE(HAConfTypeMap(HA_CONF_TYPE_INVALID, &real));
    EXPECT_FALSE(HAConfTypeMap(-1, &real));
    EXPECT_EQ(real, 99);
    EXPECT_FALSE(HAConfTypeMap(HA_CONF_HOST0, nullptr));
}

TEST(HAConfKeys, NodeTypes) {
    EXPECT_EQ(HANodeTypeToConfType(HA_NODE_LOCAL), HA_CONF_LOCAL_HOSTNAME);
    EXPECT_EQ(HANodeTypeToConfType(HA_NODE_REMOTE), HA_CONF_REMOTE_HOSTNAME);
    EXPECT_EQ(HANodeTypeToConfType(HA_NODE_HOST0), HA_CONF_HOST0);
    EXPECT_EQ(HANodeTypeToConfType(HA_NODE_HOST1), HA_CONF_HOST1);
    EXPECT_EQ(HANodeTypeToConfType(0), HA_CONF_TYPE_INVALID);
    EXPECT_EQ(HANodeTypeToConfType(5), HA_CONF_TYPE_INVALID);
}

TEST(HAConfKeys, RecordFieldsHaveTheTableWidths) {
    // sizeof does not evaluate its operand, so no record is built here. The addresses take 12
    // slots of 20 bytes, 240 in all, which agrees with 11 being the highest index that has a name.
    EXPECT_EQ(sizeof(HAConfRecord{}.corosync_key), 10u);
    EXPECT_EQ(sizeof(HAConfRecord{}.ha_sn_custom), 32u);
    EXPECT_EQ(sizeof(HAConfRecord{}.ha_ip), 12u * 20u);
    // The table is indexed by the type constant itself, so its rows must stay in the order of the
    // constants. The stored key keeps its trailing underscore, ready for the index to follow.
    EXPECT_EQ(HAConfKeyTable[HA_CONF_DRBD_BOND_MODE_ORIGIN].width, 2);
    EXPECT_STREQ(HAConfKeyTable[HA_CONF_MAC0].szKey, "mac0_");
}

TEST(HAResourceLocks, TypesOfTheTable) {
    for (int type = 0; type <= HA_RESOURCE_LOCK_USER_ACTION_IMPACT_CONF; type++)
        EXPECT_EQ(HAResourceLockIndex(type), type);
    // 14 lies past the last lock type. A new type added to the table would take this number and
    // must move this check.
    EXPECT_EQ(HAResourceLockIndex(14), -1);
    EXPECT_EQ(HAResourceLockIndex(-1), -1);
}

TEST(HAResourceLocks, UnlockWithoutAStream) {
    FILE *none = nullptr;
    // The stream is passed by address, so there are two ways to have none: a pointer to a null
    // stream and a null pointer. Both answer -1.
    EXPECT_EQ(HAResourceUnlock(&none), -1);
    EXPECT_EQ(HAResourceUnlock(nullptr), -1);
}

TEST(HAFileLinePop, TakesTheFirstLineAndKeepsTheRest) {
    TempDir dir;
    std::string queue = dir.path() + "/queue";
    writeFile(queue, "first\nsecond\nthird\n");
    // Taking a line must not change the queue's permissions. 0640 is set by hand so that a file
    // recreated with common default permissions would be noticed below.
    ASSERT_EQ(chmod(queue.c_str(), 0640), 0);
    char line[64] = {};
    EXPECT_EQ(HAFileLinePop(queue.c_str(), line, sizeof(line)), 0);
    EXPECT_STREQ(line, "first\n");
    EXPECT_EQ(readFile(queue), "second\nthird\n");
    struct stat st;
    ASSERT_EQ(stat(queue.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A line longer than the buffer is cut; a last line without its line feed
    // comes back as it is.
    writeFile(queue, "abcdefghij\nlast");
    // Five bytes hold "abcd" and the terminator. The rest of that line, "efghij", is lost with it,
    // as the next call already returns "last".
    char small[5] = {};
    EXPECT_EQ(HAFileLinePop(queue.c_str(), small, sizeof(small)), 0);
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(HAFileLinePop(queue.c_str(), line, sizeof(line)), 0);
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(readFile(queue), "");

    // An empty queue leaves the buffer alone.
    EXPECT_EQ(HAFileLinePop(queue.c_str(), line, sizeof(line)), 0);
    EXPECT_STREQ(line, "last");
    // Nothing but the queue is left in the directory.
    EXPECT_EQ(TidewellTest::runCommand({"ls", "-A", dir.path()}).out, "queue\n");
}

TEST(HAFileLinePop, Failures) {
    TempDir dir;
    char line[16];
    // A missing queue is a failure, unlike an empty one.
    EXPECT_EQ(HAFileLinePop((dir.path() + "/missing").c_str(), line, sizeof(line)), -1);
    EXPECT_EQ(HAFileLinePop(nullptr, line, sizeof(line)), -1);
    EXPECT_EQ(HAFileLinePop(dir.path().c_str(), nullptr, 1), -1);
    EXPECT_EQ(HAFileLinePop(dir.path().c_str(), line, 0), -1);
    // No temporary file can be made beside it: the queue stays as it was.
    std::string sub = dir.path() + "/ro";
    // The child below runs under another account and must be able to pass through this directory
    // to reach the queue.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    writeFile(sub + "/queue", "a\nb\n");
    ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
    // The record is cleared first, so that WLIBC_ERR_OPEN seen in the child can only come from the
    // call under test.
    clearError();
    int rc = kestcoretest::inChild([&] {
        // Root ignores the mode; drop to an account that cannot write there.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 9;
        char buf[16];
        return HAFileLinePop((sub + "/queue").c_str(), buf, sizeof(buf)) == -1 &&
                       WLIBCErrGet() == WLIBC_ERR_OPEN
                   ? 0
                   : 1;
    });
    chmod(sub.c_str(), 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(sub + "/queue"), "a\nb\n");
}

TEST(HAFileHasLine, TrimmedLinesMatchExactly) {
    TempDir dir;
    std::string path = dir.path() + "/ip.local";
    // The lines cover an empty line, one of blanks only, blanks and tabs on either side, a
    // carriage return, and a last line without its line feed.
    writeFile(path, "\n  \n10.0.0.1  \t\n\t10.0.0.20\r\n10.0.0.3");
    struct Case {
        const char *text;
        int answer;
    } cases[] = {{"10.0.0.1", 1}, {"10.0.0.20", 1}, {"10.0.0.3", 1},
                 {"10.0.0.2", 0}, {"", 0},          {"10.0.0.1  ", 0}};
    for (const Case &c : cases) EXPECT_EQ(HAFileHasLine(path.c_str(), c.text), c.answer) << c.text;
    // A file that cannot be found answers 0, the same as a line that is not there.
    EXPECT_EQ(HAFileHasLine((dir.path() + "/missing").c_str(), "10.0.0.1"), 0);
    EXPECT_EQ(HAFileHasLine(nullptr, "10.0.0.1"), 0);
    EXPECT_EQ(HAFileHasLine(path.c_str(), nullptr), 0);
}

TEST(HAEnvSet, SearchPathGainsOnlyMissingParts) {
    const std::string sbin = "/var/packages/Twinlight/target/sbin";
    const std::string usrBin = "/var/packages/Twinlight/target/usr/bin";
    // The package's two directories go in front, usr/bin before sbin, and /usr/local/bin goes at
    // the end unless it is already there. So "/usr/bin:/bin" keeps its order in the middle, and
    // the last case gains nothing at its end.
    struct Case {
        const char *before;  // null: unset
        std::string after;
    } cases[] = {
        // "/usr/bin:" is found inside the package's own usr/bin, and no empty
        // element (the working directory) is left behind.
        {nullptr, usrBin + ":" + sbin + ":/usr/local/bin"},
        {"", usrBin + ":" + sbin + ":/usr/local/bin"},
        {"/usr/bin:/bin", usrBin + ":" + sbin + ":/usr/bin:/bin:/usr/local/bin"},
        {"/bin:/usr/bin:/x:/usr/local/bin",
         usrBin + ":" + sbin + ":/bin:/usr/bin:/x:/usr/local/bin"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(
            kestcoretest::inChild([&] {
                if (c.before)
                    setenv("PATH", c.before, 1);
                else
                    unsetenv("PATH");
                // With the variable removed, the value read below must come from HAEnvSet and not
                // from the environment the test was started in.
                unsetenv("OCF_ROOT");
                if (HAEnvSet() != 0) return 2;
                if (std::string(getenv("OCF_ROOT")) != "/var/packages/Twinlight/target/lib/ocf/")
                    return 3;
                // Twice changes nothing.
                std::string once = getenv("PATH");
                // The first result is held as a copy, because getenv returns a pointer into the
                // environment that a later change may overwrite.
                if (HAEnvSet() != 0 || once != getenv("PATH")) return 4;
                return once == c.after ? 0 : 1;
            }),
            0)
            << (c.before ? c.before : "(unset)");
    }
}
