// Reading and writing key=value settings files.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kestcore/error.h"
#include "kestcore/file.h"
#include "test_support.h"

using kestcoretest::inChild;
using kestcoretest::readFile;
using kestcoretest::TempDir;
using kestcoretest::writeFile;

namespace {

// Names in the directory other than "." and "..".
int entriesIn(const std::string &dir) {
    int n = 0;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") n++;
    closedir(d);
    return n;
}

}  // namespace

TEST(FileGetKeyValue, Table) {
    // On success the result counts the terminator: "1" gives 2 and "x y" gives 4. So "abc" needs a
    // size of 4, and 3 fails with 0x0100. A key that is absent or has an empty value gives 0 and
    // leaves 0x2000 in the record.
    struct Case {
        const char *content;
        const char *key;
        // 0 settles on the first line with the key, even if its value is empty: "k=" before
        // "k=late" gives 0. With 1 the later line wins, giving 5 for "late" and its terminator.
        int flags;
        int size;
        int rc;
        const char *value;  // expected buffer, or null when not checked
        int err;            // expected record after the call, or -1
    } cases[] = {
        {"a=1\na=2\n", "a", 0, 16, 2, "1", -1},
        {"a=1\na=2\n", "a", 1, 16, 2, "2", -1},
        {"k =  \"x y\"  \n", "k", 0, 16, 4, "x y", -1},
        {"  k\t= v=w\n", "k", 0, 16, 4, "v=w", -1},
        {"k=abc\n", "k", 0, 3, -1, nullptr, 0x0100},
        {"k=abc\n", "k", 0, 4, 4, "abc", -1},
        {"other=1\n", "k", 0, 16, 0, nullptr, 0x2000},
        {";k=1\n#k=2\n", "k", 0, 16, 0, nullptr, 0x2000},
        {" ;k=1\n", ";k", 0, 16, 2, "1", -1},
        {"k=\nk=late\n", "k", 0, 16, 0, nullptr, 0x2000},
        {"k=\nk=late\n", "k", 1, 16, 5, "late", -1},
        {"k\n", "k", 0, 16, 0, nullptr, 0x2000},
        {"key=no trailing line feed", "key", 0, 32, 22, "no trailing line feed", -1},
        {"kk=1\nk=2\n", "k", 0, 16, 2, "2", -1},
        {"\"k\"=quoted key\n", "k", 0, 16, 11, "quoted key", -1},
    };
    TempDir dir;
    std::string path = dir.file("settings.conf");
    for (const Case &c : cases) {
        writeFile(path, c.content);
        char buf[64];
        // The filling shows up a missing terminator, since the comparison would run on into the X
        // characters. The zero in the last byte stops it inside the array.
        memset(buf, 'X', sizeof(buf));
        buf[63] = '\0';
        // Without this, a record left by an earlier row could pass for the one expected here.
        kestcoretest::clearError();
        EXPECT_EQ(WLIBCFileGetKeyValue(path.c_str(), c.key, buf, c.size, c.flags), c.rc)
            << c.content;
        if (c.value) {
            EXPECT_STREQ(buf, c.value) << c.content;
        }
        if (c.err >= 0) {
            EXPECT_EQ(WLIBCErrGet(), c.err) << c.content;
            EXPECT_STREQ(WLIBCErrorGetFile(), "file_get_key_value") << c.content;
        }
    }
}

TEST(FileGetKeyValue, SizeQueryAndFailures) {
    TempDir dir;
    std::string path = dir.file("f");
    writeFile(path, "k=abc\n");
    // No buffer together with size 0 asks only for the space needed: three characters and the
    // terminator. No buffer with size 8 is refused in the table below.
    EXPECT_EQ(WLIBCFileGetKeyValue(path.c_str(), "k", nullptr, 0, 0), 4);
    char buf[8];
    // Bad arguments are recorded as 0x0D00. A path that is missing or names a directory is
    // recorded as 0x0900.
    struct Case {
        const char *path;
        const char *key;
        char *buf;
        int size, flags, err;
    } cases[] = {
        {nullptr, "k", buf, 8, 0, 0x0D00},
        {path.c_str(), nullptr, buf, 8, 0, 0x0D00},
        {path.c_str(), "k", nullptr, 8, 0, 0x0D00},
        {path.c_str(), "k", buf, 8, -1, 0x0D00},
        {"/nonexistent/settings", "k", buf, 8, 0, 0x0900},
        {dir.path().c_str(), "k", buf, 8, 0, 0x0900},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(WLIBCFileGetKeyValue(c.path, c.key, c.buf, c.size, c.flags), -1);
        EXPECT_EQ(WLIBCErrGet(), c.err) << (c.path ? c.path : "null");
    }
}

TEST(FileCheckKeyValue, IgnoresCaseAndAnswersTheDefaultWhenAbsent) {
    TempDir dir;
    std::string path = dir.file("f");
    writeFile(path, "a=YES\nb=Yes\nc=no\n");
    // The default of 7 differs from both 0 and 1, so an answer of 7 can only mean that the key was
    // not found.
    EXPECT_EQ(WLIBCFileCheckKeyValue(path.c_str(), "a", "yes", 7), 1);
    EXPECT_EQ(WLIBCFileCheckKeyValue(path.c_str(), "b", "yes", 7), 1);
    EXPECT_EQ(WLIBCFileCheckKeyValue(path.c_str(), "c", "yes", 7), 0);
    EXPECT_EQ(WLIBCFileCheckKeyValue(path.c_str(), "d", "yes", 7), 7);
    // A file that cannot be read answers 0 and not the default, which applies only to a readable
    // file without the key.
    EXPECT_EQ(WLIBCFileCheckKeyValue(dir.file("missing").c_str(), "a", "yes", 7), 0);
    EXPECT_EQ(WLIBCFileCheckKeyValue(nullptr, "a", "yes", 7), 0);
}

TEST(FileSetKeyValue, Table) {
    // The first line with the key is rewritten in place and later ones are removed: k=1, x=2, k=3
    // becomes k=v, x=2. Blanks and quotes around the old entry are not kept, while comments and
    // empty lines are. A last line without a line feed gains one, so an appended key cannot run
    // into it.
    struct Case {
        const char *name;
        const char *before;  // null: no file
        const char *key;
        const char *value;
        const char *format;
        const char *after;
    } cases[] = {
        {"missing file", nullptr, "k", "v", nullptr, "k=v\n"},
        {"empty file", "", "k", "v", nullptr, "k=v\n"},
        {"replace", "a=1\nk=old\nb=2\n", "k", "new", nullptr, "a=1\nk=new\nb=2\n"},
        {"append", "a=1\n", "k", "v", nullptr, "a=1\nk=v\n"},
        {"no trailing line feed", "a=1", "k", "v", nullptr, "a=1\nk=v\n"},
        {"duplicates", "k=1\nx=2\nk=3\n", "k", "v", nullptr, "k=v\nx=2\n"},
        {"blanks and quotes", "# c\n\n  k = \"old\"\n;k=9\n", "k", "new", nullptr,
         "# c\n\nk=new\n;k=9\n"},
        {"own format", "k=1\n", "k", "v", "%s=\"%s\"\n", "k=\"v\"\n"},
        {"last line replaced", "a=1\nk=1", "k", "2", nullptr, "a=1\nk=2\n"},
    };
    for (const Case &c : cases) {
        // A new directory for each case lets the count of names below show a leftover temporary
        // file.
        TempDir dir;
        std::string path = dir.file("settings.conf");
        if (c.before) writeFile(path, c.before);
        EXPECT_EQ(WLIBCFileSetKeyValue(path.c_str(), c.key, c.value, c.format), 1) << c.name;
        EXPECT_EQ(readFile(path), c.after) << c.name;
        EXPECT_EQ(entriesIn(dir.path()), 1) << c.name << ": no temporary file is left";
    }
}

TEST(FileSetKeyValue, KeepsOwnerAndMode) {
    TempDir dir;
    std::string path = dir.file("owned.conf");
    writeFile(path, "a=1\n");
    // These ids differ from those of the test's own process, so a replacement file that was not
    // given the old owner would be noticed.
    ASSERT_EQ(chown(path.c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    struct stat before;
    stat(path.c_str(), &before);
    ASSERT_EQ(WLIBCFileSetKeyValue(path.c_str(), "b", "2", nullptr), 1);
    struct stat after;
    stat(path.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced by rename, not rewritten
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(path), "a=1\nb=2\n");
}

TEST(FileSetKeyValue, Failures) {
    TempDir dir;
    EXPECT_EQ(WLIBCFileSetKeyValue(dir.path().c_str(), "k", "v", nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0900);
    EXPECT_STREQ(WLIBCErrorGetFile(), "file_set_key_value");
    EXPECT_EQ(WLIBCFileSetKeyValue(nullptr, "k", "v", nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0D00);
    EXPECT_EQ(WLIBCFileSetKeyValue(dir.file("f").c_str(), nullptr, "v", nullptr), -1);
    EXPECT_EQ(WLIBCFileSetKeyValue(dir.file("f").c_str(), "k", nullptr, nullptr), -1);
    // Here the directory itself is missing, so there is no place to create the file.
    EXPECT_EQ(WLIBCFileSetKeyValue("/nonexistent/dir/f", "k", "v", nullptr), -1);
    EXPECT_EQ(WLIBCErrGet(), 0x0900);
}

TEST(FileSetKeyValue, FileItCannotReadIsNeverReplaced) {
    TempDir dir;
    // Anyone may create and rename files in this directory, so nothing but the unreadable file
    // itself stands in the way of replacing it. Going on as if the file were empty would lose
    // "keep=me".
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    std::string path = dir.file("write-only.conf");
    writeFile(path, "keep=me\n");
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // Mode 0200 lets the owner write but not read.
    ASSERT_EQ(chmod(path.c_str(), 0200), 0);
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    int rc = inChild([&] {
        // The group is changed while the process is still root, as it could not be changed
        // afterwards. Codes from 100 up tell which step failed.
        if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) return 100;
        if (WLIBCFileSetKeyValue(path.c_str(), "k", "v", nullptr) != -1) return 101;
        return WLIBCErrGet() == 0x0900 ? 0 : 102;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(path), "keep=me\n");
}

TEST(FileSetKeyValue, FailedWriteLeavesTheFileWholeAndNoTemporary) {
    TempDir dir;
    std::string path = dir.file("big.conf");
    std::string content;
    // The 2000 lines come to 26890 bytes, well over the limit of 4096 set below, so writing the
    // new copy must fail partway.
    for (int i = 0; i < 2000; i++) content += "key" + std::to_string(i) + "=value\n";
    writeFile(path, content);
    int rc = inChild([&] {
        // Going over the size limit raises SIGXFSZ, which would end the process. When it is
        // ignored, the write fails with an error that the library can handle. Limit and signal
        // setting stay in the child.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
        if (WLIBCFileSetKeyValue(path.c_str(), "key5", "changed", nullptr) != -1) return 101;
        // A write that fails is recorded as 0x0B00, apart from the 0x0900 of a file that cannot be
        // opened.
        return WLIBCErrGet() == 0x0B00 ? 0 : 102;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(readFile(path), content);
    EXPECT_EQ(entriesIn(dir.path()), 1);
}
