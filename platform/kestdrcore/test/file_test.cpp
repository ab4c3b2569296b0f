/*
 * Exercises directory creation and JSON file storage on a real temporary directory. A write is
 * judged by what the disk holds afterwards: the content read back, the mode bits, and a directory
 * listing that would reveal leftover temporary files. Failures come from real conditions, such as
 * a file-size limit in a child process, damaged text or a missing directory, and have to come back
 * as false.
 */
#include "kestdrcore/file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

using TidewellTest::readFile;
using TidewellTest::TempDir;

TEST(FileCreateDir, MakesParentsAndAcceptsAnExistingDirectory) {
    TempDir dir;
    const std::string path = dir.path() + "/a/b/c";
    EXPECT_TRUE(KestDRCore::File::CreateDir(path, 0755));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(KestDRCore::File::CreateDir(path, 0755));
    // Doubled and trailing slashes leave empty path components, which must not make the call fail.
    EXPECT_TRUE(KestDRCore::File::CreateDir(dir.path() + "//x//", 0755));

    std::ofstream(dir.path() + "/file") << "x";
    // A regular file blocks the path both as its last component and as a parent.
    EXPECT_FALSE(KestDRCore::File::CreateDir(dir.path() + "/file", 0755));
    EXPECT_FALSE(KestDRCore::File::CreateDir(dir.path() + "/file/sub", 0755));
    EXPECT_FALSE(KestDRCore::File::CreateDir("", 0755));
}

namespace {

// The text grows with entries, so a caller picks its size: 3 entries stay far below the 4096-byte
// limit used further down, 2000 go far beyond it.
Json::Value sample(size_t entries) {
    Json::Value array(Json::arrayValue);
    for (size_t i = 0; i < entries; ++i) {
        Json::Value entry;
        entry["snap_sched_target_id"] = "share" + std::to_string(i);
        entry["snap_sched_policy"]["task_id"] = static_cast<int>(i);
        array.append(entry);
    }
    return array;
}

// Names in dir other than "." and "..".
std::vector<std::string> entriesOf(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    // A directory that cannot be opened gives an empty list, which then fails the comparison with
    // the one expected name.
    if (d == nullptr) return names;
    while (struct dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

}  // namespace

TEST(FileReadWrite, RoundTripReplacesTheFileWithAPrivateOne) {
    TempDir dir;
    const std::string path = dir.file("plan_sched_task.bak");
    // The old text is the longer one, so writing over it without truncation would leave a tail
    // behind the new JSON. Its 0644 mode shows that the 0600 checked below is not simply inherited
    // from the old file.
    std::ofstream(path) << "old text that is longer than the new content, much longer";
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(KestDRCore::File::Write(path, sample(2)));
    Json::Value back;
    ASSERT_TRUE(KestDRCore::File::Read(path, back));
    EXPECT_EQ(back, sample(2));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"plan_sched_task.bak"});
}

TEST(FileReadWrite, AWriteThatFailsMidwayLeavesTheEarlierFileWhole) {
    TempDir dir;
    const std::string path = dir.file("share_sched_task.bak");
    ASSERT_TRUE(KestDRCore::File::Write(path, sample(3)));
    const std::string before = readFile(path);

    // A child whose file-size limit lets the write start and stop it part-way.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Passing RLIMIT_FSIZE raises SIGXFSZ, which ends a process by default. With the signal
        // ignored the system call fails instead, and Write gets the chance to answer false.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit ends the child without running exit handlers or flushing stdio buffers copied from
        // the parent. The result travels in the exit status, 1 for a failed write.
        _exit(KestDRCore::File::Write(path, sample(2000)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status)) << "the cut write answers false";
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"share_sched_task.bak"})
        << "no temporary file is left behind";
}

TEST(FileReadWrite, FailuresAnswerFalseAndNeverThrow) {
    TempDir dir;
    Json::Value v;
    EXPECT_FALSE(KestDRCore::File::Read(dir.file("missing"), v));
    EXPECT_TRUE(v.isNull());
    std::ofstream(dir.file("damaged")) << "[{\"snap_sched_target_id\": ";
    EXPECT_FALSE(KestDRCore::File::Read(dir.file("damaged"), v));
    EXPECT_TRUE(v.isNull());
    EXPECT_FALSE(KestDRCore::File::Read(dir.path(), v)) << "a directory";
    ASSERT_EQ(0, symlink(dir.file("damaged").c_str(), dir.file("link").c_str()));
    EXPECT_FALSE(KestDRCore::File::Read(dir.file("link"), v)) << "a symbolic link";

    EXPECT_FALSE(KestDRCore::File::Write("", sample(1)));
    EXPECT_FALSE(KestDRCore::File::Write(dir.file("no/such/dir/file"), sample(1)));
    EXPECT_FALSE(KestDRCore::File::Write(dir.path() + "/", sample(1)));
}
