// File-system types and make-directory-with-parents, in a scratch directory.
#include "kestcore/fs.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kestcore/error.h"
#include "test_support.h"

using kestcoretest::TempDir;
using kestcoretest::writeFile;

namespace {

// Three groups of checks: mapping a file-system name or magic number to an FSTYPE, creating a
// directory path with KESTFSMkdirP, and how the FSInfo and size queries answer bad input. The
// mkdir cases that touch the disk work in a TempDir of their own and read the result back with
// modeOf, isDir or stat. Where an error code is checked, errno or the library's error record is
// reset first where a stale value could pass. The file-creation mask belongs to the whole process,
// so Umask must put it back before other tests run.
TEST(FSType, ByNameThenByMagic) {
    EXPECT_EQ(KESTFSTypeByName("ext4"), FSTYPE_EXT4);
    EXPECT_EQ(KESTFSTypeByName("fuse.glusterfs"), FSTYPE_GLUSTERFS);
    EXPECT_EQ(KESTFSTypeByName("fuse.gvfsd-fuse"), FSTYPE_GVFS);
    EXPECT_EQ(KESTFSTypeByName("fuse.kestarkvfs"), FSTYPE_BKPFUSE);
    EXPECT_EQ(KESTFSTypeByName("fuseblk.ntfs"), FSTYPE_NTFS);
    EXPECT_EQ(KESTFSTypeByName("fuse.ntfs"), FSTYPE_NTFS);
    // Names that leave the choice to the magic number.
    for (const char *name : {"btrfs", "ext3", "tmpfs", "vfat", "", "ext4 "})
        EXPECT_EQ(KESTFSTypeByName(name), FSTYPE_ERR) << name;
    EXPECT_EQ(KESTFSTypeByName(nullptr), FSTYPE_ERR);

    const struct {
        unsigned long magic;
        FSTYPE type;
    } magics[] = {
        {0x4D44, FSTYPE_FAT},       {0xEF53, FSTYPE_EXT3},      {0x1021994, FSTYPE_EXT3},
        {0x9123683E, FSTYPE_BTRFS}, {0x5346544E, FSTYPE_NTFS},  {0xFE534D42, FSTYPE_CIFS},
        {0xFF534D42, FSTYPE_CIFS},  {0x482B, FSTYPE_HFSPLUS},   {0x9660, FSTYPE_ISO},
        {0x15013346, FSTYPE_UDF},   {0x24051905, FSTYPE_UBIFS}, {0x61756673, FSTYPE_AUFS},
        {0x6969, FSTYPE_NFS},       {0x2011BAB0, FSTYPE_EXFAT}, {0x9FA0, FSTYPE_ERR},  // proc
        {0x58465342, FSTYPE_ERR},                                                      // xfs
    };
    // Several numbers may share one type, as the two for FSTYPE_CIFS do, and a number without a
    // type gives FSTYPE_ERR. FSTYPE_EXT4 comes from the name lookup above; no number in this table
    // yields it.
    for (const auto &m : magics)
        EXPECT_EQ(KESTFSTypeByMagic(m.magic), m.type) << std::hex << m.magic;
}

// The mask drops the file-type bits and keeps the permission, set-id and sticky bits. A path that
// can't be read gives 0, which fails a comparison with a real mode.
mode_t modeOf(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// stat follows symbolic links, so a link to a directory counts as one and a dangling link does
// not.
bool isDir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs under the given file-creation mask and puts the old one back.
class Umask {
public:
    explicit Umask(mode_t mask) : old_(umask(mask)) {}
    // Runs even when a failed ASSERT leaves the test early.
    ~Umask() { umask(old_); }

private:
    mode_t old_;
};

TEST(FSMkdirP, ModeIsExactUnderAnyMaskAndTheMaskIsKept) {
    TempDir dir;
    Umask mask(022);
    std::string path = dir.file("a/b/c");
    char *reached = nullptr;
    ASSERT_EQ(KESTFSMkdirP(path.c_str(), &reached, 0, -1, -1, 0700), 0);
    for (const char *sub : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(dir.file(sub)), 0700u) << sub;
    // On success the pointer stands at the terminating null of the caller's own string, so it is
    // valid only while that string lives.
    EXPECT_EQ(reached, path.c_str() + path.size());
    // The mask can be read only by setting it; passing 022 again leaves it unchanged if the call
    // kept it.
    mode_t now = umask(022);
    EXPECT_EQ(now, 022u);

    // Mode -1: 0777 under the mask; trailing and doubled slashes are allowed.
    std::string other = dir.path() + "//d/e//";
    ASSERT_EQ(KESTFSMkdirP(other.c_str(), nullptr, 0, -1, -1, -1), 0);
    // 0777 without the bits of 022 is 0755.
    EXPECT_EQ(modeOf(dir.file("d/e")), 0755u);
    // Existing directories are passed.
    EXPECT_EQ(KESTFSMkdirP(path.c_str(), nullptr, 0, -1, -1, 0700), 0);
}

TEST(FSMkdirP, FileInTheWay) {
    TempDir dir;
    writeFile(dir.file("a"), "x");
    std::string path = dir.file("a/b/c");
    char *reached = nullptr;
    kestcoretest::clearError();
    errno = 0;
    EXPECT_EQ(KESTFSMkdirP(path.c_str(), &reached, 0, -1, -1, 0755), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // A file in the middle of the path gives ENOTDIR and 0xA100; a file as the last component,
    // below, gives EEXIST and 0x0800.
    EXPECT_EQ(WLIBCErrGet(), 0xA100);
    EXPECT_STREQ(WLIBCErrorGetFile(), "fs_mkdir_p");
    EXPECT_EQ(std::string(reached), "/b/c");  // stopped at the end of ".../a"
    EXPECT_EQ(kestcoretest::readFile(dir.file("a")), "x");

    // The last component itself.
    writeFile(dir.file("f"), "y");
    errno = 0;
    EXPECT_EQ(KESTFSMkdirP(dir.file("f").c_str(), nullptr, 0, -1, -1, 0755), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(WLIBCErrGet(), 0x0800);

    // With replace, both become directories.
    ASSERT_EQ(KESTFSMkdirP(path.c_str(), &reached, 1, -1, -1, 0755), 0);
    // The file "a" and its content are gone now, since "a" has to be a directory for this path to
    // exist.
    EXPECT_TRUE(isDir(path));
    ASSERT_EQ(KESTFSMkdirP(dir.file("f").c_str(), nullptr, 1, -1, -1, 0755), 0);
    EXPECT_TRUE(isDir(dir.file("f")));
    // A dangling link is in the way too.
    ASSERT_EQ(symlink("/nonexistent-target", dir.file("l").c_str()), 0);
    EXPECT_EQ(KESTFSMkdirP(dir.file("l/x").c_str(), nullptr, 0, -1, -1, 0755), -1);
    ASSERT_EQ(KESTFSMkdirP(dir.file("l/x").c_str(), nullptr, 1, -1, -1, 0755), 0);
    EXPECT_TRUE(isDir(dir.file("l/x")));
}

TEST(FSMkdirP, OwnerOfCreatedDirectoriesOnly) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("old").c_str(), 0755), 0);
    // Giving a directory to another user needs root's privilege. The group of -1 means that the
    // group is left alone.
    ASSERT_EQ(KESTFSMkdirP(dir.file("old/new/deeper").c_str(), nullptr, 0, 4321, -1, 0755), 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("old").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    for (const char *sub : {"old/new", "old/new/deeper"}) {
        ASSERT_EQ(stat(dir.file(sub).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u) << sub;
        EXPECT_EQ(st.st_gid, getegid()) << sub;
    }
}

TEST(FSMkdirP, BadArguments) {
    // The cast gives both elements the type const char *; a bare nullptr would leave the list
    // without a common type to deduce.
    for (const char *path : {static_cast<const char *>(nullptr), ""}) {
        kestcoretest::clearError();
        EXPECT_EQ(KESTFSMkdirP(path, nullptr, 0, -1, -1, 0755), -1);
        EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    }
}

TEST(FSInfo, BadArgumentsAndUnknownPaths) {
    // The pointer starts as a non-null dummy, so the null check proves that the call clears its
    // output even when it fails.
    FS_INFO **slots = reinterpret_cast<FS_INFO **>(1);
    EXPECT_EQ(FSInfoGetAll(nullptr, &slots), -1);
    EXPECT_EQ(slots, nullptr);
    FS_INFO *info = reinterpret_cast<FS_INFO *>(1);
    // An unknown mount point is no error: the result is 0 with a null record, so callers must test
    // the pointer as well.
    EXPECT_EQ(FSInfoGet("/no/such/mount/point", &info), 0);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(FSInfoGet(nullptr, &info), -1);
    // Failure is reported as 0 bytes, the same answer as for a full file system.
    EXPECT_EQ(KESTFSGetFSAvailSize(nullptr), 0u);
    EXPECT_EQ(KESTFSGetFSAvailSize("/no/such/path"), 0u);
    EXPECT_EQ(sizeof(FS_INFO), 552u);
    EXPECT_EQ(KESTFSPathEnum(nullptr, nullptr), -1);
}

}  // namespace
