// The send-size estimate as tasks in the replica database, inside a unit:
// real snapshots against the size of a real send stream, and a stand-in
// estimate program where a test needs one that fails or never ends.
#include "kestbtrfsreplica/snap_diff_calculator.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "kestbtrfsreplica/error_code.h"
#include "store/size_calculate_db.h"
#include "support/in_unit.h"
#include "support/wait_for.h"

namespace {

using KestBtrfsReplica::SizeCalculateDB;
using KestBtrfsReplica::SnapDiffCalculator;
namespace ERR = KestBtrfsReplica::ERR;

const std::string kSnaps = "/volume1/snaps";

int sh(const std::string &script) {
    const int status = system(script.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string capture(const std::string &script) {
    std::string out;
    FILE *p = popen(script.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// The estimate program replaced by a script: what it prints, how it ends.
void standInEstimate(const std::string &body) {
    FILE *f = fopen("/sbin/btrfs.standin", "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "#!/bin/bash\n%s\n", body.c_str());
    fclose(f);
    ASSERT_EQ(sh("chmod 755 /sbin/btrfs.standin && mv /sbin/btrfs.standin /sbin/btrfs"), 0);
}

void makeSnapshot(const std::string &name) {
    ASSERT_EQ(
        sh("mkdir -p " + kSnaps + " && /usr/bin/btrfs -q subvolume snapshot -r /volume1/share " +
           kSnaps + "/" + name),
        0);
}

struct Row {
    uint64_t size = 0;
    bool inProcess = false;
    int errcode = -1;
};

Row rowOf(SnapDiffCalculator &task) {
    Row row;
    EXPECT_EQ(task.Get(row.size, row.inProcess, row.errcode), 0);
    return row;
}

std::string described(const Row &row) {
    return "size " + std::to_string(row.size) + (row.inProcess ? ", running" : ", ended") +
           ", errcode " + std::to_string(row.errcode);
}

// Polls as the command-line tools do, every 300 ms, until the task ends
// (within limitSeconds).
Row pollToEnd(SnapDiffCalculator &task, int limitSeconds = 120) {
    Row row;
    EXPECT_TRUE(TidewellTest::waitFor(
        "the estimate's end", std::chrono::seconds(limitSeconds),
        [&](std::string &saw) {
            row = rowOf(task);
            saw = described(row);
            return !row.inProcess;
        },
        std::chrono::milliseconds(300)));
    return row;
}

// The pid the child wrote into its row, once it did (-1 after 30 s).
pid_t childPid(const std::string &taskId) {
    pid_t pid = -1;
    EXPECT_TRUE(TidewellTest::waitFor(
        "the estimate's child in its row", std::chrono::seconds(30), [&](std::string &saw) {
            Json::Value rows;
            SizeCalculateDB db;
            EXPECT_TRUE(db.List(rows));
            for (const Json::Value &row : rows)
                if (row["id"].asString() == taskId && !row["pid"].asString().empty())
                    pid = static_cast<pid_t>(std::stol(row["pid"].asString()));
            saw = "no pid";
            return pid > 0;
        }));
    return pid;
}

// The estimate's child is the grandchild of the one that starts it; as the
// sub-reaper this test collects its exit status.
int exitStatusOf(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// A task's row as last polled the given number of seconds ago.
void setPolledAgo(const std::string &taskId, int seconds) {
    const time_t then = time(nullptr) - seconds;
    struct tm local;
    localtime_r(&then, &local);
    char text[64];
    strftime(text, sizeof text, "%Y.%m.%d-%H.%M.%S", &local);
    SizeCalculateDB db;
    ASSERT_TRUE(db.UpdateAttr(taskId, "time", text));
}

bool hasRow(const std::string &taskId) { return SizeCalculateDB().HasRecord(taskId); }

TEST(SnapDiffCalculator, EstimateOfASendChainMatchesTheRealStreams) {
    TIDEWELL_IN_UNIT("2G");
    ASSERT_EQ(sh(R"(set -e
        /usr/bin/btrfs -q subvolume create /volume1/share
        cd /volume1/share
        mkdir docs media
        for i in $(seq 1 6); do head -c 12M /dev/urandom > media/f$i; done
        for i in $(seq 1 400); do seq $i 3 20000 > docs/n$i.txt; done)"),
              0);
    makeSnapshot("S0");
    ASSERT_EQ(sh("cd /volume1/share && head -c 9M /dev/urandom > media/new && rm docs/n7.txt && "
                 "cp --reflink=always media/f1 media/f1-copy && echo more >> media/f1-copy"),
              0);
    makeSnapshot("S1");
    ASSERT_EQ(sh("cd /volume1/share && mv docs notes && head -c 3M /dev/urandom >> media/f2"), 0);
    makeSnapshot("S2");

    SnapDiffCalculator task;
    ASSERT_TRUE(SnapDiffCalculator::CreateTask(task));
    ASSERT_EQ(task.GetTaskID().size(), 36u);
    // The chain as a send moves it: S1 against S0, then S2 against S1 with
    // S0 joining the clone sources.
    ASSERT_EQ(task.Start({kSnaps + "/S1", kSnaps + "/S2"}, kSnaps + "/S0", {}), 0);
    const Row end = pollToEnd(task);
    EXPECT_EQ(end.errcode, 0);
    const double real = std::stod(capture("{ /usr/bin/btrfs send -q -p " + kSnaps + "/S0 " +
                                          kSnaps + "/S1; " + "/usr/bin/btrfs send -q -p " + kSnaps +
                                          "/S1 -c " + kSnaps + "/S0 " + kSnaps + "/S2; } | wc -c"));
    ASSERT_GT(real, 10e6);
    EXPECT_NEAR(static_cast<double>(end.size), real, real * 0.05);

    // A full estimate of one snapshot against a full stream.
    SnapDiffCalculator full;
    ASSERT_TRUE(SnapDiffCalculator::CreateTask(full));
    ASSERT_EQ(full.Start({kSnaps + "/S0"}, "", {}), 0);
    const Row fullEnd = pollToEnd(full);
    EXPECT_EQ(fullEnd.errcode, 0);
    const double fullReal = std::stod(capture("/usr/bin/btrfs send -q " + kSnaps + "/S0 | wc -c"));
    EXPECT_NEAR(static_cast<double>(fullEnd.size), fullReal, fullReal * 0.05);
}

TEST(SnapDiffCalculator, StartRefusesMissingTasksAndNonSubvolumesWithoutTouchingTheRow) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(sh("/usr/bin/btrfs -q subvolume create /volume1/share && mkdir /volume1/plain"), 0);
    makeSnapshot("S0");
    SnapDiffCalculator missing("0b7c2f6e-1111-4a2b-9c3d-5e6f7a8b9c0d");
    EXPECT_EQ(missing.Start({kSnaps + "/S0"}, "", {}), ERR::ERR_SNAP_DIFF_TASK_NOT_INIT);
    uint64_t size = 7;
    bool inProcess = true;
    int errcode = 7;
    EXPECT_EQ(missing.Get(size, inProcess, errcode), ERR::ERR_SNAP_DIFF_TASK_NOT_INIT);
    EXPECT_EQ(size, 7u);  // a failed poll leaves the outputs alone

    SnapDiffCalculator task;
    ASSERT_TRUE(SnapDiffCalculator::CreateTask(task));
    for (const auto &clone : {std::string("/volume1/plain"), kSnaps + "/none"}) {
        SCOPED_TRACE(clone);
        EXPECT_EQ(task.Start({kSnaps + "/S0"}, "", {clone}), ERR::ERR_SNAPSHOT_INVALID);
        const Row row = rowOf(task);
        EXPECT_FALSE(row.inProcess);
        EXPECT_EQ(row.size, 0u);
        EXPECT_EQ(row.errcode, 0);
    }
}

TEST(SnapDiffCalculator, TheLastAboutLineIsTheSizeAndAFailedEstimateIsNoSuccess) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(sh("/usr/bin/btrfs -q subvolume create /volume1/share"), 0);
    makeSnapshot("S0");
    struct Case {
        const char *script;
        uint64_t size;
        int errcode;
    } cases[] = {
        {"echo About:100; echo something else; echo About:250", 250, 0},
        {"echo nothing to count", 0, 0},
        // The program died half way: its running total is not the size.
        {"echo About:100; exit 1", 100, ERR::ERR_SNAP_DIFF_GET_TOTAL_SIZE_STREAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        standInEstimate(c.script);
        SnapDiffCalculator task;
        ASSERT_TRUE(SnapDiffCalculator::CreateTask(task));
        ASSERT_EQ(task.Start({kSnaps + "/S0"}, "", {}), 0);
        const Row end = pollToEnd(task, 20);
        EXPECT_EQ(end.size, c.size);
        EXPECT_EQ(end.errcode, c.errcode);
    }
}

TEST(SnapDiffCalculator, TermStopsTheChildWithItsOwnResult) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_EQ(sh("/usr/bin/btrfs -q subvolume create /volume1/share"), 0);
    makeSnapshot("S0");
    standInEstimate("echo About:42; exec sleep 600");
    SnapDiffCalculator task;
    ASSERT_TRUE(SnapDiffCalculator::CreateTask(task));
    ASSERT_EQ(task.Start({kSnaps + "/S0"}, "", {}), 0);
    const pid_t child = childPid(task.GetTaskID());
    ASSERT_GT(child, 1);
    Row row;
    EXPECT_TRUE(TidewellTest::waitFor("the child's first size", std::chrono::seconds(30),
                                      [&](std::string &saw) {
                                          row = rowOf(task);
                                          saw = described(row);
                                          return row.size == 42;
                                      }));
    EXPECT_TRUE(row.inProcess);
    EXPECT_EQ(row.size, 42u);
    ASSERT_EQ(kill(child, SIGTERM), 0);
    EXPECT_EQ(exitStatusOf(child), 250);
    row = rowOf(task);
    EXPECT_FALSE(row.inProcess);
    EXPECT_EQ(row.errcode, ERR::ERR_SNAP_DIFF_STOPPED);
}

TEST(SnapDiffCalculator, UnpolledTasksAreSweptAndOnlyTheirOwnLiveChildIsSignalled) {
    TIDEWELL_IN_UNIT("256M");
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_EQ(sh("/usr/bin/btrfs -q subvolume create /volume1/share"), 0);
    makeSnapshot("S0");
    standInEstimate("echo About:1; exec sleep 600");

    // A running task last polled 60 seconds ago.
    SnapDiffCalculator stale;
    ASSERT_TRUE(SnapDiffCalculator::CreateTask(stale));
    ASSERT_EQ(stale.Start({kSnaps + "/S0"}, "", {}), 0);
    const pid_t staleChild = childPid(stale.GetTaskID());
    ASSERT_GT(staleChild, 1);
    setPolledAgo(stale.GetTaskID(), 60);

    SnapDiffCalculator recent;
    ASSERT_TRUE(SnapDiffCalculator::CreateTask(recent));

    // Rows whose pid names a process that is not their child: a finished
    // task, and one whose child died without a word (its pid taken since).
    const pid_t bystander = fork();
    if (bystander == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(bystander, 0);
    std::vector<SnapDiffCalculator> strangers(2);
    for (size_t i = 0; i < strangers.size(); ++i) {
        ASSERT_TRUE(SnapDiffCalculator::CreateTask(strangers[i]));
        ASSERT_TRUE(strangers[i].SetPid(bystander));
        ASSERT_TRUE(strangers[i].SetProcess(i == 1));
        setPolledAgo(strangers[i].GetTaskID(), 3600);
    }

    // One polled less than a minute ago stays. Its age is set last and well
    // inside the minute: on a loaded machine the steps above take seconds.
    setPolledAgo(recent.GetTaskID(), 45);

    SnapDiffCalculator next;
    ASSERT_TRUE(SnapDiffCalculator::CreateTask(next));
    EXPECT_FALSE(hasRow(stale.GetTaskID()));
    EXPECT_EQ(exitStatusOf(staleChild), 250);
    EXPECT_TRUE(hasRow(recent.GetTaskID()));
    EXPECT_TRUE(hasRow(next.GetTaskID()));
    for (SnapDiffCalculator &s : strangers) EXPECT_FALSE(hasRow(s.GetTaskID()));
    EXPECT_EQ(waitpid(bystander, nullptr, WNOHANG), 0) << "the bystander got a signal";
    kill(bystander, SIGKILL);
    waitpid(bystander, nullptr, 0);

    uint64_t size = 0;
    bool inProcess = false;
    int errcode = 0;
    EXPECT_EQ(stale.Get(size, inProcess, errcode), ERR::ERR_SNAP_DIFF_TASK_NOT_INIT);

    // A row whose time does not parse fails the sweep, not the creation.
    ASSERT_TRUE(SizeCalculateDB().UpdateAttr(recent.GetTaskID(), "time", "yesterday"));
    SnapDiffCalculator after;
    EXPECT_TRUE(SnapDiffCalculator::CreateTask(after));
    EXPECT_TRUE(hasRow(after.GetTaskID()));
}

}  // namespace
