// Path locks, the directory test and the multi-result record of the core
// library's platform part.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "kestcore/error.h"
#include "kestcore/platform_file.h"
#include "kestcore/platform_mresult.h"
#include "support/temp_dir.h"

namespace {

// Whether a forked process gets the lock at path with flag and seconds.
bool lockedInChild(const std::string &path, int flag, int seconds) {
    // The lock is tried in another process, as a competing program would. _exit keeps the child
    // from running on into the rest of the test, and a child ended by a signal counts as not
    // locked.
    const pid_t pid = fork();
    if (pid == 0) {
        int handle = -1;
        _exit(WLIBCFileLockTimeByFile(path.c_str(), flag, seconds, &handle) != 0 ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The parent holds the lock while children try for it, first without waiting and then with a limit
// of one second.
TEST(PathLock, HeldLockKeepsOthersOutUntilReleasedAndTheWaitIsBounded) {
    TidewellTest::TempDir dir;
    const std::string path = dir.file("lock");
    int handle = -1;
    ASSERT_NE(WLIBCFileLockTimeByFile(path.c_str(), 1, 10, &handle), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // With flag 0 the 10 seconds must not matter: one try, then refusal.
    EXPECT_FALSE(lockedInChild(path, 0, 10));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lockedInChild(path, 1, 1));
    // The lower bound shows that the child really waited; 900 ms leaves some slack below the full
    // second.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

    EXPECT_NE(WLIBCFileUnlockByFile(handle), 0);
    EXPECT_TRUE(lockedInChild(path, 0, 0));
    EXPECT_EQ(WLIBCFileUnlockByFile(-1), 0);

    // The link's target exists and has been released, so a refusal here points to the link and not
    // to a held lock.
    int other = -1;
    ASSERT_EQ(symlink(path.c_str(), dir.file("link").c_str()), 0);
    EXPECT_EQ(WLIBCFileLockTimeByFile(dir.file("link").c_str(), 1, 0, &other), 0);
    EXPECT_EQ(WLIBCFileLockTimeByFile("", 1, 0, &other), 0);
    EXPECT_EQ(WLIBCErrGet(), WLIBC_ERR_BAD_PARAMETERS);
}

TEST(PathLock, DirectoryTestFollowsLinksAndAnswersNoForAnythingElse) {
    TidewellTest::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("d").c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir.file("d").c_str(), dir.file("to-d").c_str()), 0);
    // If creat fails, close(-1) fails too, so one assertion covers both calls.
    ASSERT_EQ(close(creat(dir.file("f").c_str(), 0600)), 0);
    EXPECT_EQ(WLIBCFileCheckDir(dir.file("d").c_str()), 1);
    EXPECT_EQ(WLIBCFileCheckDir(dir.file("to-d").c_str()), 1);
    EXPECT_EQ(WLIBCFileCheckDir(dir.file("f").c_str()), 0);
    EXPECT_EQ(WLIBCFileCheckDir(dir.file("missing").c_str()), 0);
    EXPECT_EQ(WLIBCFileCheckDir(nullptr), 0);
}

// A count of 0 is raised to one item, so pItems[0] may be read. nItem still starts at 0 because no
// call has filled anything yet, and freeing null must be harmless.
TEST(MultiResult, ItemsStartClearedAndAtLeastOneIsThere) {
    PWLIBCMRESULT result = WLIBCMResultAlloc(0);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->nAlloc, 1);
    EXPECT_EQ(result->nItem, 0);
    EXPECT_EQ(result->pItems[0].err, 0);
    WLIBCMResultFree(result);
    WLIBCMResultFree(nullptr);
}

}  // namespace
