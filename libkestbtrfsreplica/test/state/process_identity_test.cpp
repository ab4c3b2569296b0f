// Whether a pid read from a file still names the process that wrote it.
#include "state/process_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

using namespace KestBtrfsReplica::ProcessIdentity;

TEST(ProcessIdentity, AProcessMayHaveWrittenOnlyAFileChangedAfterItStarted) {
    const struct {
        time_t start;
        time_t change;
        bool may;
    } table[] = {
        {1000, 1000, true},   // started and wrote in the same second
        {1000, 5000, true},   // wrote long after it started
        {1002, 1000, true},   // whole seconds apart: rounding slack
        {1003, 1000, false},  // started after the file's last change: a reused pid
        {-1, 1000, false},    // no such process
    };
    for (const auto &row : table) {
        SCOPED_TRACE(std::to_string(row.start) + " vs " + std::to_string(row.change));
        EXPECT_EQ(mayHaveWritten(row.start, row.change), row.may);
    }
}

TEST(ProcessIdentity, RealProcessesAgainstARealFile) {
    TidewellTest::TempDir dir;
    const std::string file = dir.path() + "/status";
    std::ofstream(file) << "{}";
    // This process started before the file was written.
    EXPECT_TRUE(isRecordedProcess(getpid(), file));
    // A file last changed long before this process started was not its.
    struct utimbuf old = {1000, 1000};
    ASSERT_EQ(utime(file.c_str(), &old), 0);
    EXPECT_FALSE(isRecordedProcess(getpid(), file));
    // A process that is gone, init, a group and a missing file are never signalled.
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    std::ofstream(file) << "{}";
    EXPECT_FALSE(isRecordedProcess(child, file));
    EXPECT_FALSE(isRecordedProcess(1, file));
    EXPECT_FALSE(isRecordedProcess(0, file));
    EXPECT_FALSE(isRecordedProcess(getpid(), dir.path() + "/missing"));
    EXPECT_GT(startTime(getpid()), 0);
    EXPECT_EQ(startTime(child), -1);
}

}  // namespace
