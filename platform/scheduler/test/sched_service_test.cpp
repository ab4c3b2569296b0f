// The scheduler service as a real process on a store of its own, with a
// minute shortened to a second: tasks run at their times in children, never
// twice at once, stop when removed or cleared and run again when given a run;
// a damaged store stops no service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kestcore/error.h"
#include "kestscheduler/kest_scheduler.h"
#include "support/wait_for.h"

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t countOf(const std::string &text, const std::string &word) {
    size_t n = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
}

class SchedService : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kestschedd-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        store_ = dir_ + "/tasks.json";
        KESTSchedSetStorePath(store_.c_str());
        service_ = start();
        ASSERT_GT(service_, 0);
        // Started once it holds its pid file.
        const std::string pid = std::to_string(service_) + "\n";
        ASSERT_TRUE(TidewellTest::waitFor(
            "the service's pid file", std::chrono::seconds(30), [&](std::string &saw) {
                const std::string held = readFile(dir_ + "/service.pid");
                saw = "\"" + held + "\"";
                return held == pid;
            }));
    }
    void TearDown() override {
        if (service_ > 0) {
            kill(service_, SIGTERM);
            waitpid(service_, nullptr, 0);
        }
        std::system(("rm -rf " + dir_).c_str());
    }

    pid_t start() {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string pidFile = dir_ + "/service.pid";
            execl(KESTSCHEDULERD, KESTSCHEDULERD, "--store", store_.c_str(), "--pid-file",
                  pidFile.c_str(), "--minute-seconds", "1", static_cast<char *>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // A task of `minutes` (seconds here) that appends a line to the file.
    int appending(const std::string &file, int minutes = 1) {
        const KESTSCHEDTIME every = {minutes, 127};
        const std::string script = "echo run >> " + dir_ + "/" + file;
        const char *const argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
        return KESTSchedTaskCreateRun("test", file.c_str(), &every, argv);
    }

    size_t runs(const std::string &file) { return countOf(readFile(dir_ + "/" + file), "run"); }

    // Whether the file holds n runs within a minute.
    testing::AssertionResult waitRuns(const std::string &file, size_t n) {
        return TidewellTest::waitFor(
            std::to_string(n) + " runs in " + file, std::chrono::minutes(1),
            [&](std::string &saw) {
                saw = std::to_string(runs(file));
                return runs(file) >= n;
            },
            std::chrono::milliseconds(100));
    }

    bool serviceAlive() { return waitpid(service_, nullptr, WNOHANG) == 0; }

    // The processor time the service used so far, in clock ticks.
    long serviceCpuTicks() {
        std::string stat = readFile("/proc/" + std::to_string(service_) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long user = 0, system = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) user = std::atol(field.c_str());
            if (i == 15) system = std::atol(field.c_str());
        }
        return user + system;
    }

    std::string dir_, store_;
    pid_t service_ = -1;
};

TEST_F(SchedService, TasksRunAtTheirTimesAndStopWhenRemovedOrCleared) {
    const int removed = appending("removed");
    const int cleared = appending("cleared");
    ASSERT_GE(removed, 1);
    ASSERT_GE(cleared, 1);
    ASSERT_GE(appending("kept", 2), 1);
    ASSERT_GE(KESTSchedTaskCreate("test", "no-run"), 1) << "a task without a run is only kept";
    ASSERT_TRUE(waitRuns("removed", 2));
    ASSERT_TRUE(waitRuns("cleared", 2));
    ASSERT_TRUE(waitRuns("kept", 1));

    ASSERT_EQ(KESTSchedTaskRemove(removed), 0);
    ASSERT_EQ(KESTSchedTaskSetRun(cleared, nullptr, nullptr), 0);
    EXPECT_EQ(KESTSchedTaskExists(cleared), 1);
    // A run already started may still end after the change: count from here.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const size_t removedRuns = runs("removed"), clearedRuns = runs("cleared");
    const size_t keptRuns = runs("kept");
    ASSERT_TRUE(waitRuns("kept", keptRuns + 2)) << "the other task goes on";
    EXPECT_EQ(runs("removed"), removedRuns);
    EXPECT_EQ(runs("cleared"), clearedRuns);

    // Given a run again, the task runs again.
    const KESTSCHEDTIME every = {1, 127};
    const std::string script = "echo run >> " + dir_ + "/cleared";
    const char *const argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ASSERT_EQ(KESTSchedTaskSetRun(cleared, &every, argv), 0);
    EXPECT_TRUE(waitRuns("cleared", clearedRuns + 2));
    EXPECT_TRUE(serviceAlive());
}

TEST_F(SchedService, ATaskNeverRunsTwiceAtOnce) {
    // Each run lasts three periods; a second run at once would find the
    // first one's mark.
    const std::string mark = dir_ + "/running";
    const std::string script = "mkdir " + mark + " || echo overlap >> " + dir_ +
                               "/log; echo run >> " + dir_ + "/log; sleep 3; rmdir " + mark;
    const KESTSCHEDTIME every = {1, 127};
    const char *const argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    ASSERT_GE(KESTSchedTaskCreateRun("test", "slow", &every, argv), 1);
    ASSERT_TRUE(waitRuns("log", 3));
    EXPECT_EQ(countOf(readFile(dir_ + "/log"), "overlap"), 0u) << readFile(dir_ + "/log");
}

TEST_F(SchedService, ADamagedStoreStopsRunsNotTheService) {
    ASSERT_GE(appending("runs"), 1);
    ASSERT_TRUE(waitRuns("runs", 1));
    const std::string good = readFile(store_);
    { std::ofstream(store_) << "{\"next_id\": \"x\""; }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const size_t before = runs("runs");
    const long cpuBefore = serviceCpuTicks();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(runs("runs"), before) << "nothing runs from a store that cannot be read";
    ASSERT_TRUE(serviceAlive());
    // It waits for the store, rather than trying it again without a pause.
    EXPECT_LT(serviceCpuTicks() - cpuBefore, sysconf(_SC_CLK_TCK));

    // A task with a run that cannot be used is passed over, the rest run.
    std::string mended = good;
    const size_t at = mended.find("\"tasks\":{");
    ASSERT_NE(at, std::string::npos) << good;
    mended.insert(at + 9,
                  "\"77\":{\"owner\":\"x\",\"name\":\"y\",\"run\":{\"since\":1,\"repeat_min\":1,"
                  "\"week_days\":127,\"command\":[\"relative\"]}},\"78\":[],");
    { std::ofstream(store_) << mended; }
    EXPECT_TRUE(waitRuns("runs", before + 2));
    EXPECT_TRUE(serviceAlive());
}

TEST_F(SchedService, OneServicePerPidFile) {
    const pid_t second = start();
    ASSERT_GT(second, 0);
    int status = 0;
    ASSERT_EQ(waitpid(second, &status, 0), second);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_TRUE(serviceAlive());
}

}  // namespace
