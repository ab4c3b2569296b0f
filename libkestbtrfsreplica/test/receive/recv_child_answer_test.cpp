// The answer a receive session gives for how its "btrfs receive" child ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
