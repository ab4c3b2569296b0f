// The runner child: input from memory, output collected, end seen through
// its pid even while a grandchild keeps the output pipe open.
#include "webapi/runner_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "support/wait_for.h"

namespace {

using TidewellTest::waitFor;

// Whether p's output holds a whole first line within half a minute.
testing::AssertionResult firstLineOf(KEST::RunnerProcess &p) {
    return waitFor("the runner's first line", std::chrono::seconds(30), [&](std::string &saw) {
        p.ReadAvailable();
        saw = p.Output();
        return p.Output().find('\n') != std::string::npos || p.OutputEnded();
    });
}

TEST(RunnerProcess, PassesInputAndCollectsOutput) {
    KEST::RunnerProcess p;
    std::string big(1 << 20, 'x');  // more than a pipe holds
    ASSERT_TRUE(p.Start({"/bin/sh", "-c", "wc -c; echo \"$EXTRA\""}, big, {"EXTRA=given"}));
    int status = p.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(p.Output(), "1048576\ngiven\n");
}

// The host tells a worker whom it serves through its environment: a variable
// of the same name that the host itself had must not be the one the worker
// reads.
TEST(RunnerProcess, GivenVariablesTakeThePlaceOfInheritedOnes) {
    ASSERT_EQ(setenv("REMOTE_ADDR", "inherited", 1), 0);
    KEST::RunnerProcess p;
    ASSERT_TRUE(p.Start({"/usr/bin/printenv", "REMOTE_ADDR"}, "", {"REMOTE_ADDR=10.0.0.9"}));
    p.Wait();
    unsetenv("REMOTE_ADDR");
    EXPECT_EQ(p.Output(), "10.0.0.9\n");
}

TEST(RunnerProcess, EndsWhenTheChildEndsEvenIfAGrandchildHoldsTheOutput) {
    KEST::RunnerProcess p;
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.Start({"/bin/sh", "-c", "echo answer; sleep 30 & echo $!; exit 3"}, ""));
    int status = p.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    ASSERT_EQ(p.Output().rfind("answer\n", 0), 0u) << p.Output();
    pid_t grandchild = atoi(p.Output().c_str() + 7);
    ASSERT_GT(grandchild, 0);
    kill(grandchild, SIGKILL);
}

TEST(RunnerProcess, AMissingProgramEndsWith127AndDestructionKills) {
    KEST::RunnerProcess missing;
    ASSERT_TRUE(missing.Start({"/nonexistent/program"}, ""));
    int status = missing.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127);
    pid_t pid = -1;
    {
        KEST::RunnerProcess sleeper;
        ASSERT_TRUE(sleeper.Start({"/bin/sh", "-c", "echo $$; exec sleep 30"}, ""));
        ASSERT_TRUE(firstLineOf(sleeper));
        pid = atoi(sleeper.Output().c_str());
        ASSERT_GT(pid, 0);
        EXPECT_EQ(kill(pid, 0), 0);
    }
    // Killed and reaped: the pid names no process of ours any more.
    EXPECT_NE(waitpid(pid, nullptr, WNOHANG), 0);
}

// A runner killed on its time-out once left what it started running (the
// download speed test's transfers): the kill ends its whole group.
TEST(RunnerProcess, KillEndsWhatTheChildStarted) {
    KEST::RunnerProcess p;
    ASSERT_TRUE(p.Start({"/bin/sh", "-c", "sleep 300 & echo $!; sh -c 'sleep 300' & wait"}, ""));
    ASSERT_TRUE(firstLineOf(p));
    pid_t grandchild = atoi(p.Output().c_str());
    ASSERT_GT(grandchild, 0);
    pid_t group = getpgid(grandchild);
    ASSERT_GT(group, 0);
    EXPECT_NE(group, getpgrp());
    p.Kill();
    // The orphans are reaped by init once killed; wait for that.
    const bool gone =
        waitFor("the runner's group to end", std::chrono::seconds(20), [&](std::string &saw) {
            saw = "group " + std::to_string(group);
            return kill(-group, 0) != 0 && errno == ESRCH;
        });
    EXPECT_TRUE(gone);
    if (!gone) kill(-group, SIGKILL);
}

}  // namespace

namespace {

// Whether `pid` has ended (gone, or a zombie nobody reaped yet).
bool ended(pid_t pid) {
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return true;
    char state = '?';
    const int read = fscanf(f, "%*d (%*[^)]) %c", &state);
    fclose(f);
    return read == 1 && (state == 'Z' || state == 'X');
}

}  // namespace

// A host killed outright once left its runners running on, and a new host
// started more beside them: a runner dies with the process that started it.
TEST(RunnerProcess, DiesWithItsStarter) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        close(fds[0]);
        KEST::RunnerProcess p;
        if (!p.Start({"/bin/sh", "-c", "echo $$; exec sleep 300"}, "") || !firstLineOf(p)) _exit(1);
        const pid_t runner = atoi(p.Output().c_str());
        if (write(fds[1], &runner, sizeof(runner)) != sizeof(runner)) _exit(1);
        pause();
        _exit(0);
    }
    close(fds[1]);
    pid_t runner = 0;
    const bool told = read(fds[0], &runner, sizeof(runner)) == sizeof(runner);
    close(fds[0]);
    kill(starter, SIGKILL);
    waitpid(starter, nullptr, 0);
    ASSERT_TRUE(told);
    const bool gone = waitFor("the runner's end after its starter's", std::chrono::seconds(20),
                              [&](std::string &saw) {
                                  saw = "pid " + std::to_string(runner);
                                  return ended(runner);
                              });
    EXPECT_TRUE(gone);
    if (!gone) kill(runner, SIGKILL);
}
