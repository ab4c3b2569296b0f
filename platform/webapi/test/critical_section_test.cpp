// The privilege section in a process that is already root and in one whose
// effective ids are another user's (in a child, so the test keeps its ids).
#include "webapi/critical_section.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace {

TEST(CriticalSection, AlreadyRootSwitchesNothingAndClearsErrno) {
    ASSERT_EQ(geteuid(), 0u);
    KestWebAPIFrame::CriticalSectionIds saved;
    errno = 5;
    KestWebAPIFrame::EnterCriticalSection(saved, "t.cpp", 1);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(geteuid(), 0u);
    errno = 5;
    KestWebAPIFrame::LeaveCriticalSection(saved, "t.cpp", 2);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(geteuid(), 0u);
    EXPECT_EQ(getegid(), 0u);
}

// Runs `body` in a child whose effective ids are 65534 (real and saved stay
// 0); the child's exit status is the number of failed checks.
int inUnprivilegedChild(int (*body)()) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setegid(65534) != 0 || seteuid(65534) != 0) _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(CriticalSection, RaisesToRootAndRestoresTheCallersIds) {
    int failures = inUnprivilegedChild([]() {
        int failed = 0;
        {
            KEST_CRITICAL_SECTION(section);
            failed += errno != 0;
            failed += geteuid() != 0 || getegid() != 0;
        }
        failed += errno != 0;
        failed += geteuid() != 65534 || getegid() != 65534;
        uid_t r, e, s;
        getresuid(&r, &e, &s);
        failed += r != 0 || s != 0;  // still able to raise again
        return failed;
    });
    EXPECT_EQ(failures, 0);
}

TEST(CriticalSection, AFailedEntryLeavesEpermAndTheCallerGoesOn) {
    int failures = inUnprivilegedChild([]() {
        // Give up the saved and real ids too: no way back to root.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) return 50;
        int failed = 0;
        KestWebAPIFrame::CriticalSectionIds saved;
        KestWebAPIFrame::EnterCriticalSection(saved, "t.cpp", 1);
        failed += errno != EPERM;
        failed += geteuid() != 65534;
        KestWebAPIFrame::LeaveCriticalSection(saved, "t.cpp", 2);
        failed += errno != 0;  // nothing differed, nothing to restore
        return failed;
    });
    EXPECT_EQ(failures, 0);
}

TEST(CriticalSection, IsNotEmpty) {
    EXPECT_TRUE(KestWebAPIFrame::IsNotEmpty("a"));
    EXPECT_FALSE(KestWebAPIFrame::IsNotEmpty(""));
}

}  // namespace
