#include "kestdrcore/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_dir.h"

using TidewellTest::TempDir;

TEST(FileCreateDir, MakesParentsAndAcceptsAnExistingDirectory) {
    TempDir dir;
    const std::string path = dir.path() + "/a/b/c";
    EXPECT_TRUE(KestDRCore::File::CreateDir(path, 0755));
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(KestDRCore::File::CreateDir(path, 0755));
    EXPECT_TRUE(KestDRCore::File::CreateDir(dir.path() + "//x//", 0755));

    std::ofstream(dir.path() + "/file") << "x";
    EXPECT_FALSE(KestDRCore::File::CreateDir(dir.path() + "/file", 0755));
    EXPECT_FALSE(KestDRCore::File::CreateDir(dir.path() + "/file/sub", 0755));
    EXPECT_FALSE(KestDRCore::File::CreateDir("", 0755));
}
