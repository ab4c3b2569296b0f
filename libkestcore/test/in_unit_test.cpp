// Tests that need the system's own paths: the resource locks under
// "/run/kestsdk/lock" and the kernel's serial-number file. This program is
// linked statically, as the updater will be, and runs inside a unit.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "kestcore/conf.h"
#include "kestcore/credentials.h"
#include "kestcore/error.h"
#include "kestcore/file_lock.h"
#include "kestcore/proc.h"
#include "kestcore/serial.h"
#include "kestcore/str.h"
#include "test_support.h"

using kestcoretest::inChild;
using kestcoretest::readFile;
using kestcoretest::writeFile;

namespace {

constexpr unsigned kInfo = WLIBC_LOCK_KESTINFO;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Whether another process could take the lock right now.
bool freeForOthers(unsigned bits) {
    return inChild([bits] {
               return WLIBCFileLock(bits | WLIBC_LOCK_EX | WLIBC_LOCK_NB, 0) == 0 ? 0 : 1;
           }) == 0;
}

// Another process that holds a lock until told to let go.
class Holder {
public:
    explicit Holder(unsigned request) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            char ok = WLIBCFileLock(request, 0) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            int delayMs = 0;
            (void)!read(release[0], &delayMs, sizeof(delayMs));
            usleep(delayMs * 1000);
            WLIBCFileUnlock(request);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        char ok = 'n';
        held_ = kestcoretest::readByteWithin(ready[0], &ok, "the holder's word") && ok == 'y';
        close(ready[0]);
        release_ = release[1];
    }
    ~Holder() {
        release(0);
        waitpid(pid_, nullptr, 0);
    }
    bool held() const { return held_; }
    // The holder lets go after delayMs.
    void release(int delayMs) {
        if (release_ < 0) return;
        (void)!write(release_, &delayMs, sizeof(delayMs));
        close(release_);
        release_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

}  // namespace

TEST(FileLock, NestedHoldsOfOneThreadCount) {
    ASSERT_EQ(WLIBCFileLock(kInfo | WLIBC_LOCK_EX, 0), 0);
    ASSERT_EQ(WLIBCFileLock(kInfo | WLIBC_LOCK_EX, 0), 0);
    EXPECT_FALSE(freeForOthers(kInfo));
    EXPECT_EQ(WLIBCFileUnlock(kInfo), 0);
    EXPECT_FALSE(freeForOthers(kInfo));
    EXPECT_EQ(WLIBCFileUnlock(kInfo | WLIBC_LOCK_EX), 0);  // operation bits are ignored
    EXPECT_TRUE(freeForOthers(kInfo));
    EXPECT_EQ(WLIBCFileUnlock(kInfo), 0);  // not held: nothing to do
}

TEST(FileLock, SharedNonBlockingHoldIsNotUpgraded) {
    ASSERT_EQ(WLIBCFileLock(kInfo | WLIBC_LOCK_SH | WLIBC_LOCK_NB, 0), 0);
    kestcoretest::clearError();
    EXPECT_EQ(WLIBCFileLock(kInfo | WLIBC_LOCK_EX | WLIBC_LOCK_NB, 5), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0400);
    EXPECT_STREQ(WLIBCErrorGetFile(), "file_lock");
    // A blocking request only raises the count.
    ASSERT_EQ(WLIBCFileLock(kInfo | WLIBC_LOCK_EX, 0), 0);
    WLIBCFileUnlock(kInfo);
    EXPECT_EQ(inChild([] {
                  return WLIBCFileLock(kInfo | WLIBC_LOCK_SH | WLIBC_LOCK_NB, 0) == 0 ? 0 : 1;
              }),
              0);
    WLIBCFileUnlock(kInfo);
    EXPECT_TRUE(freeForOthers(kInfo));
}

TEST(FileLock, TimeOutsAgainstAnotherProcess) {
    Holder holder(kInfo | WLIBC_LOCK_EX);
    ASSERT_TRUE(holder.held());
    unsigned request = kInfo | WLIBC_LOCK_EX | WLIBC_LOCK_NB;

    auto start = std::chrono::steady_clock::now();
    kestcoretest::clearError();
    EXPECT_EQ(WLIBCFileLock(request, 0), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0400);
    EXPECT_LT(secondsSince(start), 0.5);

    start = std::chrono::steady_clock::now();
    EXPECT_EQ(WLIBCFileLock(request, 2), -1);
    double waited = secondsSince(start);
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 4.0);

    holder.release(300);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(WLIBCFileLock(request, -1), 0);
    EXPECT_GE(secondsSince(start), 0.25);
    WLIBCFileUnlock(kInfo);
}

TEST(FileLock, SeveralResourcesAtOnceAndNoneWhenOneIsTaken) {
    unsigned both = WLIBC_LOCK_PW | WLIBC_LOCK_GR;
    {
        Holder holder(WLIBC_LOCK_GR | WLIBC_LOCK_EX);
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(WLIBCFileLock(both | WLIBC_LOCK_EX | WLIBC_LOCK_NB, 0), -1);
        // The failed call keeps nothing: the other resource is free.
        EXPECT_TRUE(freeForOthers(WLIBC_LOCK_PW));
    }
    ASSERT_EQ(WLIBCFileLock(both | WLIBC_LOCK_EX, 0), 0);
    EXPECT_FALSE(freeForOthers(WLIBC_LOCK_PW));
    EXPECT_FALSE(freeForOthers(WLIBC_LOCK_GR));
    EXPECT_EQ(WLIBCFileUnlock(both), 0);
    EXPECT_TRUE(freeForOthers(both));
}

TEST(FileLock, ThreadsOfOneProcessExcludeEachOther) {
    ASSERT_EQ(WLIBCFileLock(kInfo | WLIBC_LOCK_EX, 0), 0);
    int other = 0;
    std::thread([&] { other = WLIBCFileLock(kInfo | WLIBC_LOCK_EX | WLIBC_LOCK_NB, 0); }).join();
    EXPECT_EQ(other, -1);
    WLIBCFileUnlock(kInfo);
}

TEST(FileLock, ForkedChildStartsWithAnEmptyTable) {
    ASSERT_EQ(WLIBCFileLock(kInfo | WLIBC_LOCK_EX, 0), 0);
    EXPECT_EQ(inChild([] {
                  for (WLIBLOCKEDFILE *e = WLIBCFileLockTable(); e->bit; e++)
                      if (e->stream || e->count) return 1;
                  WLIBCFileUnlock(kInfo);  // the parent's lock is not the child's to drop
                  return 0;
              }),
              0);
    EXPECT_FALSE(freeForOthers(kInfo));
    WLIBLOCKEDFILE *table = WLIBCFileLockTable();
    EXPECT_NE(table[0].stream, nullptr);
    EXPECT_EQ(table[0].count, 1);
    WLIBCFileUnlock(kInfo);
    EXPECT_TRUE(freeForOthers(kInfo));
}

TEST(FileLock, CloseAllDropsTheFilesWithoutUnlockingThem) {
    ASSERT_EQ(WLIBCFileLock(kInfo | WLIBC_LOCK_EX, 0), 0);
    EXPECT_EQ(WLIBCFileLockCloseAll(), 0);
    EXPECT_EQ(WLIBCFileLockTable()[0].stream, nullptr);
    // Closing this thread's only stream of the file ends the lock with it.
    EXPECT_TRUE(freeForOthers(kInfo));
}

TEST(FileLock, MissingLockFileIsCreatedReadOnly) {
    const char *path = "/run/kestsdk/lock/lock_pkg";
    unlink(path);
    ASSERT_EQ(WLIBCFileLock(WLIBC_LOCK_PKG | WLIBC_LOCK_EX, 0), 0);
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    WLIBCFileUnlock(WLIBC_LOCK_PKG);
}

TEST(FileLock, MissingDirectoryFails) {
    ASSERT_EQ(rename("/run/kestsdk/lock", "/run/kestsdk/lock.aside"), 0);
    kestcoretest::clearError();
    int rc = WLIBCFileLock(kInfo | WLIBC_LOCK_EX, 0);
    int err = WLIBCErrGet();
    std::string file = WLIBCErrorGetFile() ? WLIBCErrorGetFile() : "";
    ASSERT_EQ(rename("/run/kestsdk/lock.aside", "/run/kestsdk/lock"), 0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, 0x0900);
    EXPECT_EQ(file, "file_lock_check_dir");
}

class SerialNumber : public ::testing::Test {
protected:
    static constexpr const char *kPath = "/proc/sys/kernel/kest_serial";
    void SetUp() override { provisioned_ = readFile(kPath); }
    void TearDown() override { writeFile(kPath, provisioned_); }
    std::string provisioned_;
};

TEST_F(SerialNumber, ReadsTheUnitsSerial) {
    ASSERT_GT(provisioned_.size(), 1u);
    char buf[64];
    EXPECT_EQ(WLIBGetSerialNumber(buf, sizeof(buf)), 0);
    EXPECT_EQ(std::string(buf) + "\n", provisioned_);
}

TEST_F(SerialNumber, Table) {
    struct Case {
        std::string content;
        int size;
        int rc;
        std::string serial;
        int err;  // expected record, or -1
    } cases[] = {
        {"ABC123\n", 7, 0, "ABC123", -1},
        {"ABC123\n", 6, 0, "", 0x0D00},
        {"ABC123", 7, 0, "ABC123", -1},
        {"ABC123\n\n", 16, 0, "ABC123\n", -1},
        {"", 4, 0, "", -1},
        {"\n", 4, 0, "", -1},
        {std::string(40, 'S'), 64, 0, std::string(35, 'S'), -1},
    };
    for (const Case &c : cases) {
        writeFile(kPath, c.content);
        char buf[64];
        memset(buf, 'X', sizeof(buf));
        kestcoretest::clearError();
        EXPECT_EQ(WLIBGetSerialNumber(buf, c.size), c.rc) << c.content;
        EXPECT_EQ(std::string(buf), c.serial) << c.content;
        if (c.err >= 0) {
            EXPECT_EQ(WLIBCErrGet(), c.err) << c.content;
        } else {
            EXPECT_EQ(WLIBCErrGet(), 0) << c.content;
        }
        if (c.err == 0x0D00) {  // too long: the whole buffer is cleared
            EXPECT_EQ(std::string(buf, c.size), std::string(c.size, '\0')) << c.content;
        }
    }
}

TEST_F(SerialNumber, Failures) {
    char buf[16];
    EXPECT_EQ(WLIBGetSerialNumber(nullptr, 16), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_STREQ(WLIBCErrorGetFile(), "dsinfo_get_serial_number");
    EXPECT_EQ(WLIBGetSerialNumber(buf, 0), -1);
    EXPECT_EQ(WLIBDsinfoGetSerialNumber(buf, sizeof(buf), 2), -1);
    ASSERT_EQ(unlink(kPath), 0);
    EXPECT_EQ(WLIBGetSerialNumber(buf, sizeof(buf)), -1);
}

// What a static program needs beyond plain C: ICU's data, fork and exec,
// and the user database.
TEST(StaticLink, CollationProgramsAndAccounts) {
    EXPECT_EQ(WLIBCUnicodeUtf8StrCaseCmp("straße", "STRASSE"), 0);
    FILE *f = WLIBCPopen("/bin/echo", "r", "static", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    char line[32] = {};
    EXPECT_NE(fgets(line, sizeof(line), f), nullptr);
    EXPECT_STREQ(line, "static\n");
    EXPECT_EQ(WLIBCPclose(f), 0);
    EXPECT_EQ(
        inChild([] { return ResetCredentialsToUser("nobody", false) && getuid() != 0 ? 0 : 1; }),
        0);
}

// The unit's settings files and "/tmp" markers; each question is asked in a
// fresh child, since answers are kept for the life of a process.
class ConfTests : public ::testing::Test {
protected:
    void SetUp() override {
        mkdir("/etc.defaults", 0755);
        for (const char *m : {"/tmp/.dualhead", "/tmp/.not.dualhead", "/tmp/.systemdr.running",
                              "/tmp/.systemdr.not.running"})
            unlink(m);
    }
    static void defaults(const std::string &text) {
        writeFile(WLIBC_CONF_DEFAULTS_FILE, text);
    }
    static void settings(const std::string &text) {
        writeFile(WLIBC_CONF_SETTINGS_FILE, text);
    }
    static bool exists(const char *path) { return access(path, F_OK) == 0; }
    static void plantForeign(const char *path) {
        writeFile(path, "");
        ASSERT_EQ(chown(path, 65534, 65534), 0);
    }
};

TEST_F(ConfTests, DefaultKeyIsYes) {
    struct Case {
        const char *text, *key;
        int answer;
    } cases[] = {
        {"supportraid=yes\n", "supportraid", 1},
        {"supportraid=\"YES\"\n", "supportraid", 1},
        {"supportraid=yesno\n", "supportraid", 0},
        {"supportraid=no\n", "supportraid", 0},
        {"other=yes\n", "supportraid", 0},
        {"portbox=Yes\n", "portbox", 1},
    };
    for (const Case &c : cases) {
        defaults(c.text);
        EXPECT_EQ(WLIBCConfDefaultKeyIsYes(c.key), c.answer) << c.text;
        EXPECT_EQ(inChild([&] { return c.key == std::string("portbox") ? WLIBCConfIsPortbox()
                                                                          : WLIBCConfSupportRaid(); }),
                  c.answer)
            << c.text;
    }
    EXPECT_EQ(WLIBCConfDefaultKeyIsYes(nullptr), 0);
    unlink(WLIBC_CONF_DEFAULTS_FILE);
    EXPECT_EQ(WLIBCConfDefaultKeyIsYes("supportraid"), 0);
}

TEST_F(ConfTests, SystemDrRunningMarkersAndSetting) {
    settings("runsystemdr=YES\n");
    EXPECT_EQ(inChild(WLIBCConfSystemDrRunning), 1);
    EXPECT_TRUE(exists("/tmp/.systemdr.running"));
    // Markers win over the setting, asked anew on every call.
    settings("runsystemdr=no\n");
    EXPECT_EQ(inChild(WLIBCConfSystemDrRunning), 1);
    writeFile("/tmp/.systemdr.not.running", "");
    EXPECT_EQ(inChild(WLIBCConfSystemDrRunning), 1);
    unlink("/tmp/.systemdr.running");
    EXPECT_EQ(inChild(WLIBCConfSystemDrRunning), 0);
    unlink("/tmp/.systemdr.not.running");
    EXPECT_EQ(inChild(WLIBCConfSystemDrRunning), 0);
    EXPECT_TRUE(exists("/tmp/.systemdr.not.running"));
}

TEST_F(ConfTests, MarkersOfAnotherOwnerOrLinksAreIgnored) {
    settings("runsystemdr=no\n");
    plantForeign("/tmp/.systemdr.running");
    EXPECT_EQ(inChild(WLIBCConfSystemDrRunning), 0);

    // A planted link is neither trusted nor followed when the marker is made.
    defaults("support_dual_head=no\n");
    writeFile("/tmp/victim", "keep");
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/.not.dualhead"), 0);
    plantForeign("/tmp/.dualhead");
    EXPECT_EQ(inChild(WLIBCConfSupportDualHead), 0);
    EXPECT_EQ(readFile("/tmp/victim"), "keep");
    unlink("/tmp/.not.dualhead");
    unlink("/tmp/victim");
}

TEST_F(ConfTests, DualHeadKeepsItsFirstAnswer) {
    defaults("support_dual_head=yes\n");
    EXPECT_EQ(inChild([] {
                  int first = WLIBCConfSupportDualHead();
                  if (first != 1 || !exists("/tmp/.dualhead")) return 9;
                  unlink("/tmp/.dualhead");
                  writeFile("/tmp/.not.dualhead", "");
                  return WLIBCConfSupportDualHead();
              }),
              1);
    // A new process takes the marker left behind.
    EXPECT_EQ(inChild(WLIBCConfSupportDualHead), 0);
}
