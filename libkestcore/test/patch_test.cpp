// Spot sums and the small files of a patch directory.
#include "kestcore/patch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "test_support.h"

using kestcoretest::TempDir;
using kestcoretest::writeFile;

namespace {

struct Spot {
    int rc;
    long pos;
    long sum;
    long size;
};

Spot spotSum(const std::string &path, long requested) {
    Spot s{0, requested, -1, -1};
    s.rc = KESTFileSpotSum(path.c_str(), &s.pos, &s.sum, &s.size);
    return s;
}

long bytesAt(const std::string &text, long pos, long count) {
    long sum = 0;
    for (long i = pos; i < pos + count; i++) sum += static_cast<unsigned char>(text[i]);
    return sum;
}

}  // namespace

TEST(SpotSum, RegularFilePositions) {
    TempDir dir;
    const std::string ten = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\xF0";
    writeFile(dir.file("ten"), ten);
    struct Case {
        long field;
        int rc;
        long pos;
    } cases[] = {
        {10, 0, 0}, {13, 0, 3}, {16, 0, 6},  // four bytes fit
        {17, 0, 3}, {19, 0, 5},              // too near the end: four back
        {9, WLIBC_ERR_CHECKSUM_POSITION, 9},  // position field below the size
        {30, WLIBC_ERR_SHORT_READ, 30},       // four back still lies beyond the end
    };
    for (const Case &c : cases) {
        Spot s = spotSum(dir.file("ten"), c.field);
        EXPECT_EQ(s.rc, c.rc) << c.field;
        if (c.rc != 0) continue;
        EXPECT_EQ(s.pos, c.pos) << c.field;
        EXPECT_EQ(s.size, 10) << c.field;
        EXPECT_EQ(s.sum, bytesAt(ten, c.pos, 4)) << c.field;
    }
    for (int i = 0; i < 200; i++) {
        Spot s = spotSum(dir.file("ten"), -1);
        ASSERT_EQ(s.rc, 0);
        ASSERT_GE(s.pos, 0);
        ASSERT_LE(s.pos, 6);
        ASSERT_EQ(s.sum, bytesAt(ten, s.pos, 4));
    }
}

TEST(SpotSum, TwoByteFileSumsBothBytes) {
    TempDir dir;
    writeFile(dir.file("two"), "\x10\xE0");
    for (long field : {-1L, 2L, 3L, 4L, 5L}) {
        Spot s = spotSum(dir.file("two"), field);
        EXPECT_EQ(s.rc, 0) << field;
        EXPECT_EQ(s.pos, 0) << field;
        EXPECT_EQ(s.sum, 0x10 + 0xE0) << field;
        EXPECT_EQ(s.size, 2) << field;
    }
}

TEST(SpotSum, FilesWithoutBytesToSample) {
    TempDir dir;
    writeFile(dir.file("empty"), "");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("abcdef", dir.file("link").c_str()), 0);
    struct Case {
        std::string path;
        long pos, sum, size;
    } cases[] = {
        {dir.file("empty"), 0, 2767, 0},
        {dir.file("fifo"), 51, 1824, 0},
        {"/dev/null", 130, 1814, 0},
        {dir.file("link"), 4, 4, 6},  // a link's spot is its sum; the target is never read
    };
    for (const Case &c : cases) {
        Spot s = spotSum(c.path, 10);
        EXPECT_EQ(s.rc, 0) << c.path;
        EXPECT_EQ(s.pos, c.pos) << c.path;
        EXPECT_EQ(s.sum, c.sum) << c.path;
        EXPECT_EQ(s.size, c.size) << c.path;
    }
    EXPECT_EQ(spotSum(dir.file("link"), 5).rc, WLIBC_ERR_CHECKSUM_POSITION);
    EXPECT_EQ(spotSum(dir.file("missing"), 10).rc, WLIBC_ERR_STAT);
}

class PatchFiles : public ::testing::Test {
protected:
    std::set<std::string> listed(int capacity, int *rc) {
        std::vector<char> slots(capacity > 0 ? capacity : 1);
        auto names = reinterpret_cast<char(*)[KEST_PATCH_FILE_NAME_SLOT]>(slots.data());
        int count = -1;
        *rc = KESTSystemPatchFileGet(dir_.path().c_str(), names, capacity, &count);
        std::set<std::string> found;
        for (int i = 0; i < count; i++) found.insert(names[i]);
        return found;
    }
    TempDir dir_;
};

TEST_F(PatchFiles, LeavesOutPayloadsAndOtherTypes) {
    for (const char *payload : {"hda1.tgz", "indexdb.txz", "kesthdpack_img.txz", "checksum.kest",
                                "Tarnwell.sig", "RedBoot.msys"})
        writeFile(dir_.file(payload), "x");
    int rc = -1;
    EXPECT_TRUE(listed(10 * KEST_PATCH_FILE_NAME_SLOT, &rc).empty());
    EXPECT_EQ(rc, 0);

    writeFile(dir_.file("VERSION"), "x");
    writeFile(dir_.file("zImage"), "x");
    writeFile(dir_.file(std::string(64, 'n')), "x");  // cannot be named in a slot
    ASSERT_EQ(mkdir(dir_.file("texts").c_str(), 0755), 0);
    ASSERT_EQ(symlink("VERSION", dir_.file("link").c_str()), 0);
    EXPECT_EQ(listed(10 * KEST_PATCH_FILE_NAME_SLOT, &rc),
              (std::set<std::string>{"VERSION", "zImage"}));
    EXPECT_EQ(rc, 0);
}

TEST_F(PatchFiles, FullArrayAndBadArguments) {
    for (int i = 0; i < 10; i++) writeFile(dir_.file("file" + std::to_string(i)), "x");
    int rc = 0;
    EXPECT_EQ(listed(9 * KEST_PATCH_FILE_NAME_SLOT, &rc).size(), 9u);
    EXPECT_EQ(rc, -7);
    EXPECT_EQ(listed(10 * KEST_PATCH_FILE_NAME_SLOT, &rc).size(), 10u);
    EXPECT_EQ(rc, 0);
    listed(0, &rc);
    EXPECT_EQ(rc, -1);
    int count = 0;
    char names[1][KEST_PATCH_FILE_NAME_SLOT];
    EXPECT_EQ(KESTSystemPatchFileGet(nullptr, names, sizeof(names), &count), -1);
    EXPECT_EQ(KESTSystemPatchFileGet(dir_.file("missing").c_str(), names, sizeof(names), &count),
              -5);
}
