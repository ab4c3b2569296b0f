// Cluster library tests that need the system's own paths: the HA package's
// flag, status and configuration files, the host name, the process priority
// and the lock files under "/tmp/ha/". Linked statically, as the updater is,
// and run inside a unit. Everything the program logs is captured by a socket
// bound over "/dev/log" in a mount namespace of its own.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cluster_internal.h"
#include "conf/conf_internal.h"
#include "kestcore/cluster.h"
#include "kestcore/error.h"
#include "kestcore/file_lock.h"
#include "kestcore/hash.h"
#include "kestcore/root_own.h"
#include "priority/ioprio.h"
#include "test_support.h"

using kestcoretest::clearError;
using kestcoretest::inChild;
using kestcoretest::readFile;
using kestcoretest::writeFile;

#include "cluster_in_unit_support.h"

namespace {

using namespace kestclustertest;

// ---- State tests -----------------------------------------------------------

using HAState = HAFixture;

// HAIsRunning() asks the running flag first, then the "not running" flag, then the settings. An
// answer of 0 from the settings leaves the "not running" flag behind, so later changes to the
// settings go unseen. An answer of 1 leaves no flag.
TEST_F(HAState, RunningFlagsWinAndNotRunningSticks) {
    EXPECT_EQ(HAIsRunning(), 0);
    EXPECT_TRUE(exists(HA_NOT_RUNNING_FLAG));
    // The settings change, but the flag keeps the answer until it is removed.
    writeFile("/etc/kestinfo.conf", "runha=YES\n");
    // The settings now say yes, so the 0 here can only come from the flag that the first call
    // made.
    EXPECT_EQ(HAIsRunning(), 0);
    unlink(HA_NOT_RUNNING_FLAG);
    // With the flag gone the settings are read again, and "YES" in capitals counts as yes.
    EXPECT_EQ(HAIsRunning(), 1);
    EXPECT_FALSE(exists(HA_RUNNING_FLAG));

    // The running flag wins over everything.
    writeFile("/etc/kestinfo.conf", "runha=no\n");
    writeFile(HA_NOT_RUNNING_FLAG, "");
    // Both flags exist now and runha says no, so an answer of 1 shows that the running flag is
    // asked before the other two.
    haOn();
    EXPECT_EQ(HAIsRunning(), 1);

    // A model without HA support.
    removeAll({HA_RUNNING_FLAG, HA_NOT_RUNNING_FLAG});
    // The model's defaults have the last word: support_ha=no gives 0 although runha says yes.
    writeFile("/etc.defaults/kestinfo.conf", "support_ha=no\n");
    writeFile("/etc/kestinfo.conf", "runha=yes\n");
    EXPECT_EQ(HAIsRunning(), 0);
}

TEST_F(HAState, FlagsOfAnotherOwnerOrLinksCountForNothing) {
    plantForeign(HA_RUNNING_FLAG);
    EXPECT_EQ(HAIsRunning(), 0);
    // The call above left its own "not running" flag. It has to go, since the symlink() below
    // fails with EEXIST if the name is taken.
    unlink(HA_NOT_RUNNING_FLAG);

    // A link planted at the "not running" flag is neither trusted nor
    // followed when the flag is made.
    writeFile("/tmp/victim", "keep");
    ASSERT_EQ(symlink("/tmp/victim", HA_NOT_RUNNING_FLAG), 0);
    EXPECT_EQ(HAIsRunning(), 0);
    // Creating the flag with a plain truncating open would have followed the link and emptied this
    // file.
    EXPECT_EQ(readFile("/tmp/victim"), "keep");
    removeAll({HA_NOT_RUNNING_FLAG, "/tmp/victim", HA_RUNNING_FLAG});

    haOn();
    plantForeign(HA_ROLE_ACTIVE_FLAG);
    // HA is running here, so the 0 is due to the planted role flag alone. The same flag written by
    // root gives 1 below.
    EXPECT_EQ(HAIsActiveRole(), 0);
    unlink(HA_ROLE_ACTIVE_FLAG);
    writeFile(HA_ROLE_ACTIVE_FLAG, "");
    EXPECT_EQ(HAIsActiveRole(), 1);
    unlink(HA_RUNNING_FLAG);
    writeFile(HA_NOT_RUNNING_FLAG, "");
    // The role flag is still in place. The active role needs HA to be running as well, so the
    // answer falls back to 0.
    EXPECT_EQ(HAIsActiveRole(), 0);
}

TEST_F(HAState, SafeMode) {
    writeFile(HA_SAFE_MODE_FILE, "");
    // The safe mode file alone is not enough; it counts only while HA is running.
    EXPECT_EQ(HAIsSafeMode(), 0);
    haOn();
    EXPECT_EQ(HAIsSafeMode(), 1);
    unlink(HA_SAFE_MODE_FILE);
    EXPECT_EQ(HAIsSafeMode(), 0);
}

// A process that lives until it is killed, and the pid of one that is gone.
class Daemons {
public:
    Daemons() {
        alive_ = fork();
        if (alive_ == 0) {
            // The child sleeps until the destructor's signal. Should pause() ever return, _exit()
            // ends the child without running the exit handlers it inherited from the test program.
            pause();
            _exit(0);
        }
        dead_ = fork();
        if (dead_ == 0) _exit(0);
        // Reaping the child matters: a zombie keeps its pid, and kill(pid, 0) still succeeds on
        // it, so an unreaped child could pass for a living one.
        waitpid(dead_, nullptr, 0);
    }
    ~Daemons() {
        // SIGKILL can't be caught or blocked, so the wait that follows is sure to end.
        kill(alive_, SIGKILL);
        waitpid(alive_, nullptr, 0);
    }
    void write(const char *pidFile, bool alive) const {
        writeFile(pidFile, std::to_string(alive ? alive_ : dead_) + "\n");
    }

private:
    pid_t alive_, dead_;
};

TEST_F(HAState, ClusterRunsOnlyWithBothDaemons) {
    Daemons d;
    // The two daemons count as a cluster only together. One without the other is logged as an
    // error, while both down is a normal state that logs nothing.
    struct Case {
        bool corosync, pacemaker;
        int answer;
        const char *mismatch;  // logged line, or null for none
    } cases[] = {
        {true, true, 1, nullptr},
        {true, false, 0, "ERROR. corosync:1. pcmk:0."},
        {false, true, 0, "ERROR. corosync:0. pcmk:1."},
        {false, false, 0, nullptr},
    };
    for (const Case &c : cases) {
        d.write(HA_COROSYNC_PID_FILE, c.corosync);
        d.write(HA_PACEMAKER_PID_FILE, c.pacemaker);
        EXPECT_EQ(HAIsCorosyncAlive(), c.corosync ? 1 : 0);
        EXPECT_EQ(HAIsPacemakerAlive(), c.pacemaker ? 1 : 0);
        EXPECT_EQ(HAIsClusterRunning(), c.answer);
        // The log is taken in every round. Otherwise the mismatch line of the third case would
        // still be there when the fourth expects silence.
        std::string log = gLog.take();
        if (c.mismatch)
            EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", c.mismatch)) << log;
        else
            EXPECT_EQ(log, "");
    }
    unlink(HA_COROSYNC_PID_FILE);
    // A missing pid file means not alive, the same answer as a stale one.
    EXPECT_EQ(HAIsCorosyncAlive(), 0);
}

TEST_F(HAState, BindingProgress) {
    // The odd start value shows that a failed get still writes its output: 99 becomes 0.
    int progress = 99;
    // There is no status file yet. The bracketed number in the log line tells the failures of this
    // test apart: 0x0900 here, 0x2000 for a missing key and 0x4000 for a value that is no number.
    EXPECT_EQ(HABindingProgressGet(&progress), -1);
    EXPECT_EQ(progress, 0);
    EXPECT_TRUE(logged(gLog.take(), LOG_ERR, "ERROR", "Failed to get binding progress [0x0900 "));

    EXPECT_EQ(HABindingProgressSet(3), 0);
    EXPECT_EQ(HAUnbindingProgressSet(-2), 0);
    // Each setter changes its own key and keeps the other's line. Negative numbers are stored as
    // they are.
    EXPECT_EQ(readFile(HA_STATUS_FILE), "BINDING=\"3\"\nUNBINDING=\"-2\"\n");
    EXPECT_EQ(HABindingProgressGet(&progress), 0);
    EXPECT_EQ(progress, 3);
    EXPECT_EQ(HAUnbindingProgressGet(&progress), 0);
    EXPECT_EQ(progress, -2);
    EXPECT_EQ(HAIsBinding(), 1);
    EXPECT_EQ(HABindingProgressSet(HA_BINDING_DONE), 0);
    // Binding is in progress while a value other than HA_BINDING_DONE is stored. The passive flag
    // below gives 1 by itself, even with the stored progress at done.
    EXPECT_EQ(HAIsBinding(), 0);
    writeFile(HA_PASSIVE_BINDING_FLAG, "");
    EXPECT_EQ(HAIsBinding(), 1);
    unlink(HA_PASSIVE_BINDING_FLAG);

    // A status file without the key, or with a value that is no number.
    writeFile(HA_STATUS_FILE, "UNBINDING=\"1\"\n");
    EXPECT_EQ(HAIsBinding(), 0);
    // Drops whatever HAIsBinding() may have logged, so the next check sees the getter's line
    // alone.
    gLog.take();
    EXPECT_EQ(HABindingProgressGet(&progress), -1);
    EXPECT_TRUE(logged(gLog.take(), LOG_ERR, "ERROR", "Failed to get binding progress [0x2000 "));
    writeFile(HA_STATUS_FILE, "BINDING=\"3x\"\n");
    EXPECT_EQ(HABindingProgressGet(&progress), -1);
    EXPECT_TRUE(
        logged(gLog.take(), LOG_ERR, "ERROR", "Failed to get binding progress [0x4000 ha:"));
    // The file now holds just a BINDING line, so this getter fails on a missing key, not on the
    // bad number.
    EXPECT_EQ(HAUnbindingProgressGet(&progress), -1);
    EXPECT_TRUE(logged(gLog.take(), LOG_ERR, "ERROR", "Failed to get unbinding progress [0x2000 "));
}

// A status file that is not root's own is never read; a write makes it a
// new file of root's, and nothing a planted link points at is written.
TEST_F(HAState, StatusFileOfAnotherOwnerIsNotReadAndGivesWay) {
    // The planted file holds a well-formed value, so the failure below comes from its owner and
    // not from its content.
    plantForeign(HA_STATUS_FILE, "BINDING=\"3\"\n");
    int progress = 0;
    EXPECT_EQ(HABindingProgressGet(&progress), -1);
    EXPECT_EQ(HAIsBinding(), 0);
    EXPECT_EQ(HABindingProgressSet(5), 0);
    EXPECT_EQ(readFile(HA_STATUS_FILE), "BINDING=\"5\"\n");
    // The setter made a new file instead of writing into the planted one. With root as owner, the
    // getter accepts it again.
    EXPECT_EQ(WLIBCRootFileIsOwn(HA_STATUS_FILE, WLIBC_ROOT_MARKER), 1);
    EXPECT_EQ(HABindingProgressGet(&progress), 0);
    EXPECT_EQ(progress, 5);
    unlink(HA_STATUS_FILE);

    writeFile("/tmp/victim", "keep\n");
    ASSERT_EQ(symlink("/tmp/victim", HA_STATUS_FILE), 0);
    EXPECT_EQ(HAUnbindingProgressSet(1), 0);
    EXPECT_EQ(readFile("/tmp/victim"), "keep\n");
    // The name now holds a regular file: the link itself was replaced, since its target still says
    // "keep".
    EXPECT_EQ(readFile(HA_STATUS_FILE), "UNBINDING=\"1\"\n");
    removeAll({HA_STATUS_FILE, "/tmp/victim"});

    // Another's directory tree of any depth at the name gives way too.
    ASSERT_EQ(system("mkdir -p /tmp/.ha.status/$(printf 'd/%.0s' $(seq 300)) && "
                     "chown -R 65534 /tmp/.ha.status"),
              0);
    // The shell's printf repeats "d/" once for each number from seq, so the tree is 300 levels
    // deep. The setter has to clear it away before its own file can take the name.
    EXPECT_EQ(HABindingProgressSet(7), 0);
    EXPECT_EQ(HABindingProgressGet(&progress), 0);
    EXPECT_EQ(progress, 7);
    // system() returns a wait status, so 256 means exit code 1 (1 << 8), which is grep finding no
    // match. An entry named "..ha.status.*" left over in /tmp would give 0.
    EXPECT_EQ(system("ls -A /tmp | grep -q '^\\.\\.ha\\.status\\.'"), 256);
    removeAll({HA_STATUS_FILE});
}

TEST_F(HAState, HAAddresses) {
    // The blanks and empty line after the address must not spoil the comparison.
    writeFile(HA_IP_LOCAL_FILE, "10.0.0.1   \n\n");
    writeFile(HA_IP_REMOTE_FILE, "10.0.0.2\n");
    EXPECT_EQ(HAIsHAAddress("10.0.0.1"), 0);  // HA is off
    haOn();
    EXPECT_EQ(HAIsHAAddress("10.0.0.1"), 1);
    EXPECT_EQ(HAIsHAAddress("10.0.0.2"), 1);
    EXPECT_EQ(HAIsHAAddress("10.0.0.3"), 0);
    EXPECT_EQ(HAIsHAAddress(nullptr), 0);
}

// ---- Priority --------------------------------------------------------------

std::string priorityText() {
    int nice = 0, io = 0, score = INT_MIN, adj = INT_MIN;
    // HAGetPriority() answers 1 on success, unlike the calls here that answer 0. The fourth value
    // is fetched because the call wants all four pointers, but it is not part of the text.
    if (HAGetPriority(&nice, &io, &score, &adj) != 1) return "failed";
    return std::to_string(nice) + "," + std::to_string(io) + "," + std::to_string(score);
}

// Runs inside a process started under a web API handler's name.
int priorityProbe() {
    // Sets known values before the raise: nice 3, I/O priority 0x4005 (best effort, level 5) and
    // OOM score 100. They print as "3,16389,100", since 0x4005 is 16389.
    setpriority(PRIO_PROCESS, 0, 3);
    kestcluster::ioprioSet(0x4005);
    writeFile("/proc/self/oom_score_adj", "100\n");
    printf("check=%d\n", HACheckIfChangePriority());
    printf("before=%s\n", priorityText().c_str());
    {
        // The raise lasts as long as this object. The closing brace ends it, so "after" must equal
        // "before".
        kestcluster::PriorityRaise raise;
        printf("during=%s\n", priorityText().c_str());
    }
    printf("after=%s\n", priorityText().c_str());
    // An operation of the library under the raise gives the values back.
    HAIsSafeMode();
    HAHostDirectionGet();
    printf("operations=%s\n", priorityText().c_str());
    // Standard output is a pipe here and thus fully buffered. The text is flushed when main()
    // returns with this value; leaving through _exit() would lose it.
    return 0;
}

// Starts this program under argv0 as a probe; answers its output as keys.
std::map<std::string, std::string> probe(const std::string &argv0) {
    int out[2];
    // An empty map makes each later lookup give "", which fails the caller's comparison instead of
    // crashing.
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        // The variable makes main() run priorityProbe() instead of the tests.
        setenv("TW_CLUSTER_PROBE", "priority", 1);
        char *argv[] = {const_cast<char *>(argv0.c_str()), nullptr};
        // /proc/self/exe is this same binary whatever argv[0] says, so the probes differ only in
        // the name they are started under.
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    // The parent must close its copy of the write end. As long as it is open, read() never reports
    // the end of the output and the loop below would hang.
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    // Waiting comes after the reading: a child blocked on a full pipe would never exit.
    waitpid(pid, nullptr, 0);
    std::map<std::string, std::string> keys;
    // A dot does not match a line feed, so each line gives one pair: "during=3,16389,100" becomes
    // key "during" with value "3,16389,100".
    std::regex line(R"((\w+)=(.*))");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
        keys[(*it)[1]] = (*it)[2];
    return keys;
}

using HAPriority = HAFixture;

TEST_F(HAPriority, SetAndGetReadTheKernelBack) {
    // Runs in a child, so the changed priorities die with it and the test process keeps its own.
    // Each return code names the step that failed.
    EXPECT_EQ(inChild([] {
                  // INT_MIN stands for an OOM value that is not given, here the older oom_adj.
                  HASetPriority(5, 0x4003, 200, INT_MIN);
                  int nice = 0, io = 0, score = INT_MIN, adj = INT_MIN;
                  if (HAGetPriority(&nice, &io, &score, &adj) != 1) return 1;
                  if (nice != 5 || io != 0x4003 || score != 200 || adj != INT_MIN) return 2;
                  if (readFile("/proc/self/oom_score_adj") != "200\n") return 3;
                  // A value without a class is taken as best effort.
                  HASetPriority(5, 6, INT_MIN, INT_MIN);
                  // With neither OOM value given the call leaves a write error behind, yet the I/O
                  // priority has been applied: 6 reads back as 0x4006, which is 0x4000 | 6.
                  if (WLIBCErrGet() != WLIBC_ERR_WRITE) return 4;
                  if (HAGetPriority(&nice, &io, &score, &adj) != 1 || io != 0x4006) return 5;
                  // oom_adj is the fallback when oom_score_adj is not given.
                  HASetPriority(5, 0x4006, INT_MIN, 3);
                  if (readFile("/proc/self/oom_adj") != "3\n") return 6;
                  // Clears the earlier write error, so that the code checked next is sure to come
                  // from the call with the null pointer.
                  clearError();
                  if (HAGetPriority(&nice, &io, nullptr, &adj) != 0) return 7;
                  return WLIBCErrGet() == WLIBC_ERR_BAD_PARAMETERS ? 0 : 8;
              }),
              0);
}

TEST_F(HAPriority, StorageHandlersAreRaisedAndRestored) {
    haOn();
    std::map<std::string, std::string> storage = probe("kestscgi_KEST.Core.Storage.Volume");
    EXPECT_EQ(storage["check"], "1");
    EXPECT_EQ(storage["before"], "3,16389,100");
    // Lowering the OOM score needs CAP_SYS_RESOURCE, which a sandbox may lack;
    // the raise then leaves it as it was.
    bool oomLowerable = inChild([] {
                            // A refused write goes unnoticed in the stream, so reading the value
                            // back is what tells. The child keeps the trial away from the test
                            // process's own score.
                            std::ofstream("/proc/self/oom_score_adj") << "-1\n" << std::flush;
                            return readFile("/proc/self/oom_score_adj") == "-1\n" ? 0 : 1;
                        }) == 0;
    // 8192 is 0x2000, the real-time I/O class at level 0. Nice and I/O priority are expected to
    // rise in either case; only the OOM part depends on the trial above.
    EXPECT_EQ(storage["during"], std::string("-15,8192,") + (oomLowerable ? "-900" : "100"));
    EXPECT_EQ(storage["after"], "3,16389,100");
    // The two library calls made after the raise must leave the process at the values it started
    // with.
    EXPECT_EQ(storage["operations"], "3,16389,100");
    EXPECT_EQ(probe("kestscgi_KEST.Storage.CGI.Pool")["check"], "1");

    // A handler outside storage gets no raise: the object is built all the same, but the values
    // stay put.
    std::map<std::string, std::string> other = probe("kestscgi_KEST.Core.Share");
    EXPECT_EQ(other["check"], "0");
    EXPECT_EQ(other["during"], "3,16389,100");
    // The bare name is not enough; a further part has to follow "KEST.Core.Storage", as ".Volume"
    // does above.
    EXPECT_EQ(probe("kestscgi_KEST.Core.Storage")["check"], "0");

    unlink(HA_RUNNING_FLAG);
    std::map<std::string, std::string> off = probe("kestscgi_KEST.Core.Storage.Volume");
    // The same storage handler is not raised once HA is off, so the name and the running state are
    // both needed.
    EXPECT_EQ(off["check"], "0");
    EXPECT_EQ(off["during"], "3,16389,100");
}

// ---- Configuration ---------------------------------------------------------

constexpr char kSecret[] = "s3cr3tKy";

// Gives each test a host called nodeA and a small configuration in which many keys are missing on
// purpose. Its TearDown() then checks that kSecret has reached neither the read cache nor the log.
class HAConf : public HAFixture {
protected:
    void SetUp() override {
        HAFixture::SetUp();
        // The full domain name differs from host0 in the file, so a match needs the name cut at
        // its first dot. sethostname() takes a length without a terminator.
        ASSERT_EQ(sethostname("nodeA.example.com", strlen("nodeA.example.com")), 0);
        writeFile(HA_CONF_FILE, std::string("# the pair\nhost0=\"nodeA\"\nhost1=\"nodeB\"\n") +
                                    "corosync_key=\"" + kSecret + "\"\nha_ip0=\"10.1.0.1\"\n" +
                                    "ha_ip11=\"10.1.0.11\"\nip0=\"192.168.1.1\"\n");
    }
    void TearDown() override {
        // The cluster key never leaves the configuration.
        EXPECT_EQ(readFile(HA_CONF_CACHE_FILE).find(kSecret), std::string::npos);
        EXPECT_EQ(gLog.all().find(kSecret), std::string::npos);
    }
    static std::string get(int type, int index = 0) {
        char buf[HA_CONF_VALUE_SIZE] = {};
        // "(failed)" keeps a failed lookup apart from a key that is present but empty, which gives
        // "".
        return HAConfGet(type, index, buf, sizeof(buf)) == 0 ? buf : "(failed)";
    }
};

TEST_F(HAConf, ReadsFillTheCacheButNeverWithTheClusterKey) {
    EXPECT_EQ(get(HA_CONF_COROSYNC_KEY), kSecret);
    // Reading the cluster key does not even create the cache file. The first ordinary key does.
    EXPECT_FALSE(exists(HA_CONF_CACHE_FILE));
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");
    // A value cached by a read is stored without quotes. One cached by HAConfSet() carries them,
    // as a later test shows.
    EXPECT_EQ(readFile(HA_CONF_CACHE_FILE), "host0=nodeA\n");
    EXPECT_EQ(get(HA_CONF_COROSYNC_KEY), kSecret);
    EXPECT_EQ(get(HA_CONF_HA_IP, 11), "10.1.0.11");
    EXPECT_EQ(readFile(HA_CONF_CACHE_FILE), "host0=nodeA\nha_ip11=10.1.0.11\n");

    // The cache answers first, also with an old value.
    writeFile(HA_CONF_CACHE_FILE, "host0=cached\n");
    EXPECT_EQ(get(HA_CONF_HOST0), "cached");
    // The cache and the configuration both lack this key, so the lookup fails.
    EXPECT_EQ(get(HA_CONF_HA_MODEL), "(failed)");

    // Index 11 was accepted above, so 12 is the first one past the end.
    EXPECT_EQ(get(HA_CONF_HA_IP, 12), "(failed)");
    EXPECT_TRUE(
        logged(gLog.take(), LOG_ERR, "ERROR", "Failed to get the key of conf type 31, idx 12"));
    char cut[4];
    EXPECT_EQ(HAConfGet(HA_CONF_IP0, 0, cut, sizeof(cut)), 0);
    // A short buffer is no error: four bytes take "192" and the terminator, and the call still
    // answers 0.
    EXPECT_STREQ(cut, "192");
    EXPECT_EQ(HAConfGet(HA_CONF_IP0, 0, nullptr, 4), -1);
    EXPECT_EQ(HAConfGet(HA_CONF_IP0, 0, cut, 0), -1);
}

// A read cache that is not root's own is never read; a write makes it a
// new file of root's, and nothing a planted link points at is written.
TEST_F(HAConf, CacheOfAnotherOwnerIsNotReadAndGivesWay) {
    plantForeign(HA_CONF_CACHE_FILE, "host0=evil\n");
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");
    EXPECT_EQ(readFile(HA_CONF_CACHE_FILE), "host0=nodeA\n");
    EXPECT_EQ(WLIBCRootFileIsOwn(HA_CONF_CACHE_FILE, WLIBC_ROOT_MARKER), 1);
    unlink(HA_CONF_CACHE_FILE);
    plantForeign(HA_CONF_CACHE_FILE, "host0=evil\n");
    EXPECT_EQ(HAConfSet(HA_CONF_HOST1, 0, "nodeC"), 0);
    // The new cache holds just the line this write added; the planted host0 line was not carried
    // over.
    EXPECT_EQ(readFile(HA_CONF_CACHE_FILE), "host1=\"nodeC\"\n");
    unlink(HA_CONF_CACHE_FILE);

    writeFile("/tmp/victim", "keep\n");
    ASSERT_EQ(symlink("/tmp/victim", HA_CONF_CACHE_FILE), 0);
    // "nodeC" comes from the configuration, where the HAConfSet() above put it, because the link
    // at the cache's name is not read.
    EXPECT_EQ(get(HA_CONF_HOST1), "nodeC");
    EXPECT_EQ(readFile("/tmp/victim"), "keep\n");
    removeAll({HA_CONF_CACHE_FILE, "/tmp/victim"});
}

TEST_F(HAConf, SingleAndBatchWrites) {
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");
    EXPECT_EQ(HAConfSet(HA_CONF_HOST1, 0, "nodeC"), 0);
    // The leading line feed in the search ties the key to the start of a line, so a longer key
    // ending in "host1" could not match.
    EXPECT_NE(readFile(HA_CONF_FILE).find("\nhost1=\"nodeC\"\n"), std::string::npos);
    // A single write also updates the cache, so the next read is not answered with the old value.
    EXPECT_EQ(readFile(HA_CONF_CACHE_FILE), "host0=nodeA\nhost1=\"nodeC\"\n");
    EXPECT_EQ(HAConfSet(HA_CONF_COROSYNC_KEY, 0, "n3wK3y"), 0);
    EXPECT_EQ(readFile(HA_CONF_CACHE_FILE).find("corosync_key"), std::string::npos);
    EXPECT_EQ(get(HA_CONF_COROSYNC_KEY), "n3wK3y");
    // Goes back to the fixture's key, so that TearDown()'s search for kSecret also covers the
    // cache and log after a write of it.
    EXPECT_EQ(HAConfSet(HA_CONF_COROSYNC_KEY, 0, kSecret), 0);

    PWLIBSZHASH batch = WLIBCSzHashAlloc(1024);
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(HAConfHashSet(&batch, HA_CONF_HOST1, "nodeD", 0), 0);
    EXPECT_EQ(HAConfHashSet(&batch, HA_CONF_HA_IF, "eth3", 3), 0);
    // A refused entry does not spoil the batch: the two good values set before it are still
    // committed.
    EXPECT_EQ(HAConfHashSet(&batch, HA_CONF_HA_IF, "eth9", -1), -1);
    EXPECT_TRUE(logged(gLog.take(), LOG_ERR, "ERROR", "Invalid index: -1"));
    // LOCAL_HOSTNAME means host0 or host1 depending on which node this is. The setter refuses it.
    EXPECT_EQ(HAConfHashSet(&batch, HA_CONF_LOCAL_HOSTNAME, "x", 0), -1);
    EXPECT_EQ(HAConfHashCommit(batch), 0);
    // The commit does not free the hash; that stays with the caller.
    WLIBCSzHashFree(batch);
    // A batch removes the cache instead of updating it, so the next read fills it again from the
    // file.
    EXPECT_FALSE(exists(HA_CONF_CACHE_FILE));
    std::string conf = readFile(HA_CONF_FILE);
    EXPECT_NE(conf.find("\nhost1=\"nodeD\"\n"), std::string::npos) << conf;
    // The starting configuration had no ha_if3, so the commit adds missing keys as well as
    // changing existing ones.
    EXPECT_NE(conf.find("\nha_if3=\"eth3\"\n"), std::string::npos) << conf;
    EXPECT_EQ(get(HA_CONF_HOST1), "nodeD");
    EXPECT_EQ(readFile(HA_CONF_CACHE_FILE), "host1=nodeD\n");

    // Without a cache to remove, the commit warns and succeeds.
    unlink(HA_CONF_CACHE_FILE);
    batch = WLIBCSzHashAlloc(1024);
    EXPECT_EQ(HAConfHashSet(&batch, HA_CONF_IP1, "192.168.1.2", 0), 0);
    gLog.take();
    EXPECT_EQ(HAConfHashCommit(batch), 0);
    WLIBCSzHashFree(batch);
    EXPECT_TRUE(logged(gLog.take(), LOG_WARNING, "WARN",
                       "Failed to remove /tmp/.ha.conf: No such file or directory"));
}

TEST_F(HAConf, LineBreaksAreRefusedAndTheFilesStayAsTheyWere) {
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");
    std::string conf = readFile(HA_CONF_FILE), cache = readFile(HA_CONF_CACHE_FILE);
    // The file is read line by line. Stored as it is, the first value would end the host1 line
    // early and make "host0=evil" a line of its own.
    for (const char *value : {"x\nhost0=evil", "x\rhost0=evil", "\n"}) {
        // Clears the last error, so the code checked below must come from this round's refusal.
        clearError();
        EXPECT_EQ(HAConfSet(HA_CONF_HOST1, 0, value), -1);
        EXPECT_EQ(WLIBCErrGet(), WLIBC_ERR_BAD_PARAMETERS);
        PWLIBSZHASH batch = WLIBCSzHashAlloc(1024);
        EXPECT_EQ(HAConfHashSet(&batch, HA_CONF_HOST1, value, 0), -1);
        // A value put into the hash around the setter is refused at commit.
        WLIBCSzHashSetValue(&batch, "host1", value);
        EXPECT_EQ(HAConfHashCommit(batch), -1);
        WLIBCSzHashFree(batch);
    }
    HAConfRecord record{};
    ASSERT_EQ(HAConfRead(&record), 0);
    // The third way in is a record field: ha_if[2] would be written under ha_if2 and bring an ip0
    // line with it.
    snprintf(record.ha_if[2], sizeof(record.ha_if[2]), "eth\nip0=1");
    EXPECT_EQ(HAConfWrite(&record), -1);
    EXPECT_EQ(WLIBCErrGet(), WLIBC_ERR_BAD_PARAMETERS);
    // The refusals come before anything is written, so both files are still the same byte for
    // byte.
    EXPECT_EQ(readFile(HA_CONF_FILE), conf);
    EXPECT_EQ(readFile(HA_CONF_CACHE_FILE), cache);
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");
}

TEST_F(HAConf, SnCustomIsAFixedFieldOf31Bytes) {
    EXPECT_EQ(HAConfSet(HA_CONF_HA_SN_CUSTOM, 0, "ABC"), 0);
    char field[32];
    // Filling the field with 'x' shows which bytes the call writes: the zero padding reaches byte
    // 30, and byte 31 must stay 'x'.
    memset(field, 'x', sizeof(field));
    EXPECT_EQ(HAConfGet(HA_CONF_HA_SN_CUSTOM, 0, field, 31), 0);
    EXPECT_EQ(std::string(field, 31), std::string("ABC") + std::string(28, '\0'));
    EXPECT_EQ(field[31], 'x');

    std::string full(40, 'S');
    // Forty characters are accepted by the setter; the cut to 31 shows when the value is read.
    EXPECT_EQ(HAConfSet(HA_CONF_HA_SN_CUSTOM, 0, full.c_str()), 0);
    memset(field, 'x', sizeof(field));
    EXPECT_EQ(HAConfGet(HA_CONF_HA_SN_CUSTOM, 0, field, 31), 0);
    // A full field has no terminator at size 31. Code that treats it as a C string would read past
    // its end.
    EXPECT_EQ(std::string(field, 32), std::string(31, 'S') + "x");
    // Any other size gets a terminated string.
    EXPECT_EQ(HAConfGet(HA_CONF_HA_SN_CUSTOM, 0, field, 32), 0);
    EXPECT_EQ(std::string(field), std::string(31, 'S'));
}

TEST_F(HAConf, HostDirectionAndVirtualTypes) {
    // No saved host name: the system's, cut at the first dot, is "nodeA".
    EXPECT_EQ(HAHostDirectionGet(), 0);
    EXPECT_EQ(get(HA_CONF_REMOTE_HOSTNAME), "nodeB");
    EXPECT_EQ(get(HA_CONF_LOCAL_HOSTNAME), "nodeA");
    EXPECT_EQ(get(HA_CONF_LOCAL_IP), "192.168.1.1");
    // With no saved name the system's is used, also cut at the first dot.
    EXPECT_EQ(HASavedHostname(), "nodeA");

    // The saved name is taken as it is: with its line feed it is not "nodeA".
    writeFile(HA_SAVED_HOSTNAME_FILE, "nodeA\n");
    // The direction is 1 for a name that is not host0's; it need not match host1. "nodeA\n"
    // matches neither, yet the answer is 1.
    EXPECT_EQ(HAHostDirectionGet(), 1);
    EXPECT_EQ(get(HA_CONF_REMOTE_HOSTNAME), "nodeA");
    EXPECT_EQ(HASavedHostname(), "nodeA\n");
    writeFile(HA_SAVED_HOSTNAME_FILE, "nodeA");
    EXPECT_EQ(HAHostDirectionGet(), 0);
    // The one under "/tmp" comes first, when root wrote it.
    writeFile(HA_SAVED_HOSTNAME_TMP_FILE, "nodeB");
    EXPECT_EQ(HAHostDirectionGet(), 1);
    unlink(HA_SAVED_HOSTNAME_TMP_FILE);
    plantForeign(HA_SAVED_HOSTNAME_TMP_FILE, "nodeB");
    // The planted file is passed over and the other saved name, "nodeA", answers instead.
    EXPECT_EQ(HAHostDirectionGet(), 0);
    unlink(HA_SAVED_HOSTNAME_TMP_FILE);
    unlink(HA_SAVED_HOSTNAME_FILE);

    // An empty system host name.
    ASSERT_EQ(sethostname("", 0), 0);
    char name[HA_HOSTNAME_SIZE] = "old";
    // The return value has three cases: 1 for a name, 0 for an empty one (which still overwrites
    // the buffer) and -1 for a failure.
    EXPECT_EQ(HANetHostnameGet(name), 0);
    EXPECT_STREQ(name, "");
    gLog.take();
    EXPECT_EQ(HAHostDirectionGet(), -1);
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to get host name")) << log;
    // A remote type needs the host direction first. With that unknown the lookup fails and does
    // not guess a side.
    EXPECT_EQ(get(HA_CONF_REMOTE_IP), "(failed)");
    log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to get host direction")) << log;
    EXPECT_TRUE(
        logged(log, LOG_ERR, "ERROR", "Failed to map virtual conf type 46 to real conf type"))
        << log;
    EXPECT_EQ(HASavedHostname(), "");
    EXPECT_EQ(HASavedHostnameGet(nullptr), -1);
    EXPECT_TRUE(logged(gLog.take(), LOG_ERR, "ERROR", "Bad parameter."));

    ASSERT_EQ(sethostname("nodeA", 5), 0);
    EXPECT_EQ(HANetHostnameGet(name), 1);
    EXPECT_STREQ(name, "nodeA");
    EXPECT_EQ(HANetHostnameGet(nullptr), -1);
}

TEST_F(HAConf, HostNameWaitsForTheHostLock) {
    // Two pipes order the processes: the holder reports on "ready" once it has the lock, then
    // keeps it until a byte arrives on "release".
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
        char ok = WLIBCFileLock(WLIBC_LOCK_HOST | WLIBC_LOCK_EX, 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        (void)!read(release[0], &ok, 1);
        _exit(0);
    }
    char ok = 'n';
    ASSERT_TRUE(kestcoretest::readByteWithin(ready[0], &ok, "the holder's word"));
    EXPECT_EQ(ok, 'y');
    // A time-out must leave the buffer alone, while an empty host name would have cleared it.
    char name[HA_HOSTNAME_SIZE] = "old";
    clearError();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HANetHostnameGet(name), -1);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The lookup gives up after about five seconds; the bound sits a little below that to allow
    // for timing slack.
    EXPECT_GT(waited, 4.5);
    EXPECT_EQ(WLIBCErrGet(), WLIBC_ERR_LOCK_TIMEOUT);
    EXPECT_STREQ(name, "old");
    (void)!write(release[1], &ok, 1);
    EXPECT_EQ(kestcoretest::waitChild(holder, "the released holder"), 0);
    // The lock taken by the lookup was given back.
    EXPECT_EQ(HANetHostnameGet(name), 1);
    // The question is asked from another process, since a lock this process still held need not
    // stand in its own way.
    EXPECT_EQ(
        inChild([] { return WLIBCFileLock(WLIBC_LOCK_HOST | WLIBC_LOCK_EX, 0) == 0 ? 0 : 1; }), 0);
}

TEST_F(HAConf, WholeRecord) {
    HAConfRecord record;
    memset(&record, 0, sizeof(record));
    // The file has no model0 line, so the value set here must survive the read.
    snprintf(record.model0, sizeof(record.model0), "kept");
    ASSERT_EQ(HAConfRead(&record), 0);
    EXPECT_STREQ(record.host0, "nodeA");
    EXPECT_STREQ(record.corosync_key, kSecret);
    EXPECT_STREQ(record.ha_ip[11], "10.1.0.11");
    EXPECT_STREQ(record.model0, "kept");
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_DEBUG, "DEBUG", "There is no key:model0")) << log;
    // The level of the message depends on the key: a missing model0 is a debug line, a missing
    // ha_ip5 an error.
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "There is no key:ha_ip5")) << log;

    EXPECT_EQ(get(HA_CONF_HOST1), "nodeB");  // cached
    snprintf(record.host1, sizeof(record.host1), "nodeE");
    // A whole-record write must not change the cluster key already in the file, so "other" may not
    // turn up there.
    snprintf(record.corosync_key, sizeof(record.corosync_key), "other");
    // A field filled to its last byte is written whole.
    memset(record.lan_num, '7', sizeof(record.lan_num));
    EXPECT_EQ(HAConfWrite(&record), 0);
    std::string conf = readFile(HA_CONF_FILE);
    EXPECT_NE(conf.find("corosync_key=\"" + std::string(kSecret) + "\"\n"), std::string::npos);
    EXPECT_EQ(conf.find("other"), std::string::npos);
    EXPECT_NE(conf.find("\nhost1=\"nodeE\"\n"), std::string::npos);
    EXPECT_NE(conf.find("\nlan_num=\"77777777\"\n"), std::string::npos);
    // Empty fields are written too, as keys with an empty value.
    EXPECT_NE(conf.find("\nmac1_11=\"\"\n"), std::string::npos);
    EXPECT_EQ(conf.compare(0, 11, "# the pair\n"), 0);
    // The cache is not touched by a whole-record write.
    EXPECT_EQ(get(HA_CONF_HOST1), "nodeB");

    // A configuration made anew holds the cluster key: root alone reads it.
    unlink(HA_CONF_FILE);
    EXPECT_EQ(HAConfWrite(&record), 0);
    struct stat st;
    ASSERT_EQ(stat(HA_CONF_FILE, &st), 0);
    // The mask drops the file type and keeps the permission and special bits, so 0600 must match
    // exactly.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    unlink(HA_CONF_FILE);
    EXPECT_EQ(HAConfSet(HA_CONF_COROSYNC_KEY, 0, kSecret), 0);
    ASSERT_EQ(stat(HA_CONF_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(HA_CONF_FILE), "corosync_key=\"" + std::string(kSecret) + "\"\n");

    unlink(HA_CONF_FILE);
    HAConfRecord empty{};
    EXPECT_EQ(HAConfRead(&empty), -1);
    EXPECT_EQ(HAConfRead(nullptr), -1);
    EXPECT_EQ(HAConfWrite(nullptr), -1);
}

// The whole record reads the file in one pass, yet each field holds what the
// lookup of its key alone finds, cut to the field; a key absent or failing
// alone leaves its field as it was.
TEST_F(HAConf, WholeRecordAnswersAsEachKeyAlone) {
    const std::string files[] = {
        // The first of two lines wins; comments, blanks and quotes.
        "host0=\"a\"\nhost0=\"b\"\n# ip0=c\n;ip1=d\n  ip1 = \" e f \" \n",
        // Names that begin alike, a later "=", lines without a value.
        "ha_if1=x\nha_if10=y\nha_if1=z\nsn0=a=b\nhost1\nhost1=h\n=\nha_mac_3=\n",
        // A value too long for the lookup's buffer fails that key alone.
        "model0=" + std::string(HA_CONF_VALUE_SIZE, 'v') +
            "\nmodel1=short\nha_ip4=" + std::string(HA_CONF_VALUE_SIZE - 1, 'w') + "\n",
        "# nothing\n",
    };
    for (const std::string &conf : files) {
        SCOPED_TRACE(conf.substr(0, 60));
        writeFile(HA_CONF_FILE, conf);
        HAConfRecord record;
        memset(&record, 0, sizeof(record));
        // Marks each field with "o" to show which ones HAConfRead() leaves alone.
        kestcluster::forEachConfKey([&](int type, int index) {
            snprintf(kestcluster::confRecordField(&record, type, index), 2, "o");
        });
        bool any = false;
        std::map<std::string, std::string> expected;
        kestcluster::forEachConfKey([&](int type, int index) {
            char key[HA_CONF_KEY_SIZE];
            ASSERT_TRUE(HAConfKeyNameGet(type, index, key));
            char value[HA_CONF_VALUE_SIZE];
            const bool found = HAConfFileValueGet(HA_CONF_FILE, key, value);
            any = any || found;
            // One byte of the width goes to the terminator, so the longest text a field can hold
            // is width - 1.
            expected[key] =
                found ? std::string(value).substr(0, HAConfKeyTable[type].width - 1) : "o";
        });
        // One key found is enough for success. The file with only a comment gives -1.
        EXPECT_EQ(HAConfRead(&record), any ? 0 : -1);
        kestcluster::forEachConfKey([&](int type, int index) {
            char key[HA_CONF_KEY_SIZE];
            HAConfKeyNameGet(type, index, key);
            EXPECT_EQ(kestcluster::confRecordField(&record, type, index), expected[key]) << key;
        });
    }
    // The log was not taken inside the loop, so it covers all the files. A model0 of
    // HA_CONF_VALUE_SIZE characters leaves no room for the terminator and fails, without stopping
    // model1 after it.
    std::string log = gLog.take();
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to get key:model0")) << log;
    EXPECT_FALSE(logged(log, LOG_ERR, "ERROR", "Failed to get key:model1")) << log;
}

TEST_F(HAConf, Reset) {
    EXPECT_EQ(get(HA_CONF_HOST0), "nodeA");
    EXPECT_EQ(HAConfReset(), 0);
    // Without a package file the reset empties the value of each key present and keeps the comment
    // line; it adds no missing keys.
    EXPECT_EQ(readFile(HA_CONF_FILE),
              "# the pair\nhost0=\"\"\nhost1=\"\"\ncorosync_key=\"\"\nha_ip0=\"\"\n"
              "ha_ip11=\"\"\nip0=\"\"\n");
    // The reset leaves the cache alone, so it still holds the old host0.
    EXPECT_EQ(readFile(HA_CONF_CACHE_FILE), "host0=nodeA\n");

    writeFile(HA_CONF_PACKAGE_FILE, "host0=\"\"\n");
    EXPECT_EQ(HAConfReset(), 0);
    // With a package file present its content replaces the configuration, and the comment line
    // goes with the rest.
    EXPECT_EQ(readFile(HA_CONF_FILE), "host0=\"\"\n");

    unlink(HA_CONF_PACKAGE_FILE);
    unlink(HA_CONF_FILE);
    // With neither file there is nothing to reset from, so the call fails.
    EXPECT_EQ(HAConfReset(), -1);
    EXPECT_TRUE(logged(gLog.take(), LOG_ERR, "ERROR", "Failed to get pair."));
}

TEST_F(HAConf, ClusterKeyIsMaskedWhenTheHashCannotGrow) {
    // The hash cannot grow when no memory can be mapped any more.
    int rc = inChild([] {
        // The value is 8 MiB long and starts with the secret, so a log line that printed the value
        // would be caught here and in TearDown().
        std::string big(8 << 20, 'K');
        memcpy(&big[0], kSecret, strlen(kSecret));
        PWLIBSZHASH hash = WLIBCSzHashAlloc(1024);
        rlimit limit{0, RLIM_INFINITY};
        std::string statm = readFile("/proc/self/statm");
        // The first number in statm is the process's size in pages. Times the page size it gives
        // the address space in use, and 1 MiB on top is far too little for an 8 MiB value.
        limit.rlim_cur = strtoull(statm.c_str(), nullptr, 10) * sysconf(_SC_PAGESIZE) + (1 << 20);
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 9;
        return HAConfHashSet(&hash, HA_CONF_COROSYNC_KEY, big.c_str(), 0) == -1 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    std::string log = gLog.take();
    // The failure is logged with the key's name, but the value is masked.
    EXPECT_TRUE(logged(log, LOG_ERR, "ERROR", "Failed to set hash, key: corosync_key, value: ***"))
        << log.substr(0, 2000);
}

// ---- Resource locks --------------------------------------------------------

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class HALocks : public HAFixture {
protected:
    void SetUp() override {
        HAFixture::SetUp();
        // Starts without the lock directory, so the first lock taken has to create it.
        system("rm -rf /tmp/ha");
    }
};

TEST_F(HALocks, TypesOutsideTheTableAreRefused) {
    // 14 is the first number past the table and -1 lies before it.
    for (int type : {14, -1}) {
        // Starts from an open stream to show that a refused lock still sets the caller's pointer
        // to null.
        FILE *held = fopen("/dev/null", "r");
        EXPECT_EQ(HAResourceLock(&held, type, 0), -1);
        EXPECT_EQ(held, nullptr);
        EXPECT_TRUE(logged(gLog.take(), LOG_ERR, "ERROR",
                           "Error file lock type : " + std::to_string(type)));
    }
    EXPECT_EQ(HAResourceLock(nullptr, 0, 0), -1);
    EXPECT_TRUE(logged(gLog.take(), LOG_ERR, "ERROR", "Error parameter"));
}

TEST_F(HALocks, TimeOutsAgainstAnotherProcess) {
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
        FILE *lock = nullptr;
        char ok = HAResourceLock(&lock, HA_RESOURCE_LOCK_CRM_OPERATION, 0) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        (void)!read(release[0], &ok, 1);
        // The exit code carries the result of the unlock to the parent, which checks it in
        // waitChild().
        _exit(HAResourceUnlock(&lock) == 0 ? 0 : 1);
    }
    char ok = 'n';
    ASSERT_TRUE(kestcoretest::readByteWithin(ready[0], &ok, "the holder's word"));
    ASSERT_EQ(ok, 'y');
    struct stat st;
    // lstat() does not follow links, so a link to a directory would fail this check.
    ASSERT_EQ(lstat("/tmp/ha", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0);

    FILE *lock = nullptr;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HAResourceLock(&lock, HA_RESOURCE_LOCK_CRM_OPERATION, 0), -1);
    // A time-out of 0 makes one attempt and comes back at once.
    EXPECT_LT(secondsSince(start), 0.5);
    EXPECT_EQ(lock, nullptr);
    start = std::chrono::steady_clock::now();
    // The time-out is in seconds. The window of 1.8 to 3.5 accepts a wait of two with some slack
    // on a busy machine.
    EXPECT_EQ(HAResourceLock(&lock, HA_RESOURCE_LOCK_CRM_OPERATION, 2), -1);
    double waited = secondsSince(start);
    EXPECT_GT(waited, 1.8);
    EXPECT_LT(waited, 3.5);
    // Another lock type is free meanwhile.
    EXPECT_EQ(HAResourceLock(&lock, HA_RESOURCE_LOCK_UPGRADE, 0), 0);
    EXPECT_EQ(HAResourceUnlock(&lock), 0);

    (void)!write(release[1], &ok, 1);
    EXPECT_EQ(kestcoretest::waitChild(holder, "the released holder"), 0);
    EXPECT_EQ(HAResourceLock(&lock, HA_RESOURCE_LOCK_CRM_OPERATION, 0), 0);
    EXPECT_NE(lock, nullptr);
    EXPECT_EQ(HAResourceUnlock(&lock), 0);
    // Unlocking clears the pointer, which is why the second unlock below fails, and does so
    // without logging.
    EXPECT_EQ(lock, nullptr);
    gLog.take();
    EXPECT_EQ(HAResourceUnlock(&lock), -1);
    EXPECT_EQ(gLog.take(), "");
}

TEST_F(HALocks, PlantedLinksAndForeignDirectoriesAreNotUsed) {
    // A link at a lock path: the target is neither opened nor emptied.
    ASSERT_EQ(mkdir("/tmp/ha", 0755), 0);
    writeFile("/tmp/victim", "keep\n");
    // The directory itself is in order here, so the refusal is about the lock file. The cases
    // further down test the directory.
    ASSERT_EQ(symlink("/tmp/victim", "/tmp/ha/.ha.upgrade.lock"), 0);
    FILE *lock = nullptr;
    EXPECT_EQ(HAResourceLock(&lock, HA_RESOURCE_LOCK_UPGRADE, 0), -1);
    EXPECT_EQ(lock, nullptr);
    EXPECT_TRUE(
        logged(gLog.take(), LOG_ERR, "ERROR", "failed to fopen /tmp/ha/.ha.upgrade.lock, errno="));
    EXPECT_EQ(readFile("/tmp/victim"), "keep\n");

    // A lock directory that root does not own alone gives way to root's own,
    // and nothing is made where a planted link pointed.
    struct Case {
        const char *setup;
    } cases[] = {
        {"rm -rf /tmp/ha && mkdir -m 0755 /tmp/ha && chown 65534 /tmp/ha"},
        {"rm -rf /tmp/ha && mkdir -m 0777 /tmp/ha && chmod 0777 /tmp/ha"},
        {"rm -rf /tmp/ha && mkdir -m 0755 /tmp/elsewhere && ln -s /tmp/elsewhere /tmp/ha"},
        {"rm -rf /tmp/ha && touch /tmp/ha"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(system(c.setup), 0) << c.setup;
        // Unlike a planted lock file, a bad directory does not make the lock fail: it is replaced
        // and the lock is taken in the new one.
        EXPECT_EQ(HAResourceLock(&lock, HA_RESOURCE_LOCK_SPACE, 0), 0) << c.setup;
        EXPECT_EQ(HAResourceUnlock(&lock), 0) << c.setup;
        std::string log = gLog.take();
        EXPECT_NE(log.find("/tmp/ha is not root's own directory"), std::string::npos)
            << c.setup << log;
        struct stat st;
        ASSERT_EQ(lstat("/tmp/ha", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 0777) == 0755)
            << c.setup;
        EXPECT_TRUE(exists("/tmp/ha/.ha.space.lock")) << c.setup;
        // Only the third case makes this directory. A lock file in it would mean that the link had
        // been followed.
        EXPECT_FALSE(exists("/tmp/elsewhere/.ha.space.lock"));
    }
    system("rm -rf /tmp/ha /tmp/elsewhere /tmp/victim");
}

}  // namespace

int main(int argc, char **argv) {
    // A probe is started by the tests themselves, so it branches off here, before the log capture
    // and GoogleTest are set up.
    if (getenv("TW_CLUSTER_PROBE")) {
        // Removed so that a program started from the probe does not inherit it.
        unsetenv("TW_CLUSTER_PROBE");
        return priorityProbe();
    }
    // The capture has to run before the tests, since many of them check the logged lines. Without
    // it the program stops with an error instead of reporting false failures.
    if (!gLog.start()) {
        fprintf(stderr, "cannot capture /dev/log: %s\n", strerror(errno));
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
