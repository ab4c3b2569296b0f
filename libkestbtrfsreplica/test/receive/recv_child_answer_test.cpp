// The answer a receive session gives for how its "btrfs receive" child ended,
// and the stop of a child just started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "receive/recv_child.h"

namespace {

using KestBtrfsReplica::recvChildAnswer;

// A real wait status: a child that exits with code, or dies of signal.
int statusOf(int code, int signal = 0) {
    pid_t pid = fork();
    if (pid == 0) {
        if (signal != 0) raise(signal);
        _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST(RecvChildAnswer, SuccessNoSpaceAndEveryOtherEnd) {
    const struct {
        int code;
        int signal;
        uint32_t answer;
    } table[] = {
        {0, 0, 0},        // the snapshot arrived whole
        {28, 0, 35},      // ENOSPC: the volume is full
        {1, 0, 7},        // any other failure of the child
        {255, 0, 7},      //
        {0, SIGKILL, 7},  // killed: no exit status, a failure all the same
        {0, SIGTERM, 7},  //
    };
    for (const auto &row : table) {
        SCOPED_TRACE("exit " + std::to_string(row.code) + " signal " + std::to_string(row.signal));
        EXPECT_EQ(recvChildAnswer(statusOf(row.code, row.signal)), row.answer);
    }
}

}  // namespace

namespace {

volatile sig_atomic_t gTerms = 0;
void countTerm(int) { gTerms = gTerms + 1; }

}  // namespace

// The session handles SIGTERM itself. A child stopped right after its start,
// before it has put the default handlers back, must still end by the stop's
// SIGTERM, not sit out the stop's whole wait (5 s) for a SIGKILL: each stop
// here returns well within that wait.
TEST(RecvChildStop, AStopRightAfterTheStartEndsTheChildAtOnce) {
    struct sigaction action = {};
    action.sa_handler = countTerm;
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGTERM, &action, &previous), 0);
    char dir[] = "/tmp/recv-child-stop.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        KestBtrfsReplica::RecvChild child;
        ASSERT_EQ(child.start("/bin/sh", {"sh", "-c", "exec cat"},
                              (std::string(dir) + "/work").c_str(), std::string(dir) + "/output"),
                  0);
        const auto started = std::chrono::steady_clock::now();
        child.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
    }
    EXPECT_EQ(gTerms, 0) << "a stop reached this process";
    sigaction(SIGTERM, &previous, nullptr);
    ASSERT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}
