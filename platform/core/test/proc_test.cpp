// Pid files and children that the caller never waits for.
#include "kestcore/proc.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kestcore/error.h"
#include "kestcore/platform_proc.h"
#include "support/temp_dir.h"

namespace {

using TidewellTest::readFile;
using TidewellTest::TempDir;

TEST(ProcPidFileCreate, ReplacesTheFileWithThisProcessPid) {
    TempDir dir;
    const std::string file = dir.path() + "/daemon.pid";
    { std::ofstream(file) << "4194303\nleft over from a longer pid file\n"; }
    ASSERT_EQ(WLIBCProcPidFileCreate(file.c_str()), 0);
    EXPECT_EQ(readFile(file), std::to_string(getpid()) + "\n");
    EXPECT_EQ(WLIBCProcPidFileRead(file.c_str()), getpid());
    EXPECT_EQ(WLIBCProcAliveByPidFile(file.c_str()), 1);
    // Nothing but the pid file is left in the directory.
    EXPECT_EQ(readFile(file), std::to_string(getpid()) + "\n");
    EXPECT_EQ(std::system(("test $(ls -A '" + dir.path() + "' | wc -l) -eq 1").c_str()), 0);
}

TEST(ProcPidFileCreate, FailsWithTheErrorRecordSet) {
    EXPECT_EQ(WLIBCProcPidFileCreate(nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), WLIBC_ERR_BAD_PARAMETERS);
    EXPECT_EQ(WLIBCProcPidFileCreate("/nonexistent-dir-of-tidewell/daemon.pid"), -1);
    EXPECT_EQ(WLIBCErrGet(), WLIBC_ERR_OPEN);
}

// In a helper process, so that the child can be reparented to this test
// (a subreaper) and reaped here instead of by the system's init.
TEST(ProcForkChildNoWait, TheChildIsNotTheCallersAndLeavesNoZombie) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t caller = fork();
    if (caller == 0) {
        close(report[0]);
        pid_t child = WLIBCProcForkChildNoWait();
        if (child == 0) {
            pid_t self = getpid();
            ssize_t n = write(report[1], &self, sizeof(self));
            _exit(n == sizeof(self) ? 0 : 1);
        }
        if (child < 0) _exit(2);
        // Not a child of the caller, and the middle process is reaped.
        int status;
        if (waitpid(child, &status, WNOHANG) != -1 || errno != ECHILD) _exit(3);
        if (waitpid(-1, &status, WNOHANG) != -1 || errno != ECHILD) _exit(4);
        ssize_t n = write(report[1], &child, sizeof(child));
        _exit(n == sizeof(child) ? 0 : 5);
    }
    close(report[1]);
    pid_t a = 0, b = 0;
    ASSERT_EQ(read(report[0], &a, sizeof(a)), static_cast<ssize_t>(sizeof(a)));
    ASSERT_EQ(read(report[0], &b, sizeof(b)), static_cast<ssize_t>(sizeof(b)));
    close(report[0]);
    EXPECT_EQ(a, b) << "the caller was told the pid of the process that runs";
    int status;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The orphaned child came to this subreaper: reap it.
    while (waitpid(-1, &status, 0) > 0) {
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A caller out of processes learns why, whichever of the two forks failed:
// the fork's own errno, not what the clean-up after it left. A user of its
// own holds one process (the caller): a limit of one fails the first fork,
// of two the second.
TEST(Proc, ForkChildNoWaitOutOfProcessesSaysSo) {
    for (const rlim_t limit : {1, 2}) {
        SCOPED_TRACE(limit);
        pid_t caller = fork();
        if (caller == 0) {
            const rlimit few = {limit, limit};
            if (setgid(54321) != 0 || setuid(54321) != 0 || setrlimit(RLIMIT_NPROC, &few) != 0)
                _exit(2);
            errno = 0;
            const pid_t child = WLIBCProcForkChildNoWait();
            if (child == 0) _exit(3);
            _exit(child == -1 && errno == EAGAIN ? 0 : 1);
        }
        int status;
        ASSERT_EQ(waitpid(caller, &status, 0), caller);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
