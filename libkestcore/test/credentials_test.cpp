// Switching a child to another account, alone and through exec and popen.
#include "kestcore/credentials.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "kestcore/proc.h"
#include "test_support.h"

using kestcoretest::inChild;
using kestcoretest::TempDir;
using kestcoretest::writeFile;

namespace {

// Checks which user and group ids a process ends up with after switching to an account by name, by
// file owner or by program owner. A switch may be for good, so it runs in a child process whose
// exit code names the step that went wrong, with 0 for success. The fixture prepares files with a
// chosen owner, group and mode, and the child compares its real, effective and saved ids with the
// expected account. The last test sees the same switch from outside, through scripts that report
// or check the id they run under.
struct Ids {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
};
Ids currentIds() {
    Ids ids;
    getresuid(&ids.ruid, &ids.euid, &ids.suid);
    getresgid(&ids.rgid, &ids.egid, &ids.sgid);
    return ids;
}

class Credentials : public ::testing::Test {
protected:
    void SetUp() override {
        // Giving files away and switching accounts both need root. Skipping here also keeps the
        // test body from running.
        if (geteuid() != 0) GTEST_SKIP() << "needs root";
        struct passwd *pw = getpwnam("nobody");
        ASSERT_NE(pw, nullptr);
        nobodyUid = pw->pw_uid;
        nobodyGid = pw->pw_gid;
        // A child that has become another user must still be able to pass through the directory to
        // reach the files in it.
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    }
    std::string ownedFile(const std::string &name, uid_t uid, gid_t gid, mode_t mode,
                          const std::string &content = "") {
        std::string path = dir.file(name);
        writeFile(path, content);
        chown(path.c_str(), uid, gid);
        // Setting the mode explicitly makes it exact, whatever the umask took away when the file
        // was created.
        chmod(path.c_str(), mode);
        return path;
    }
    TempDir dir;
    uid_t nobodyUid = 0;
    gid_t nobodyGid = 0;
};

}  // namespace

TEST_F(Credentials, FileOwnerFullSwitch) {
    // Group 100 is given to the file only, so the group ids checked below tell the account's
    // primary group from the file's.
    std::string path = ownedFile("owned", nobodyUid, 100, 0644);
    EXPECT_EQ(inChild([&] {
                  if (!ResetCredentialsToFileOwner(path, true)) return 1;
                  Ids ids = currentIds();
                  // The saved id counts as well: a process that keeps 0 there could make itself
                  // root again.
                  if (ids.ruid != nobodyUid || ids.euid != nobodyUid || ids.suid != nobodyUid)
                      return 2;
                  // The account's own primary group, not the file's.
                  if (ids.rgid != nobodyGid || ids.egid != nobodyGid || ids.sgid != nobodyGid)
                      return 3;
                  // For good: root cannot come back.
                  return ResetCredentialsByName("root", false) ? 4 : 0;
              }),
              0);
}

TEST_F(Credentials, FileOfGroupOneSwitchesOnlyTheEffectiveIds) {
    std::string path = ownedFile("group1", nobodyUid, 1, 0644);
    EXPECT_EQ(inChild([&] {
                  if (!ResetCredentialsToFileOwner(path.c_str(), true)) return 1;
                  Ids ids = currentIds();
                  // Here the real and saved ids stay 0, unlike in the full switch for group 100.
                  // That is what lets the second switch below succeed.
                  if (ids.ruid != 0 || ids.euid != nobodyUid || ids.suid != 0) return 2;
                  if (ids.egid != nobodyGid) return 3;
                  // Root can be regained after an effective-only switch.
                  if (!ResetCredentialsByName("daemon", false)) return 4;
                  Ids after = currentIds();
                  return after.ruid == 1 && after.euid == 1 && after.suid == 1 ? 0 : 5;
              }),
              0);
}

TEST_F(Credentials, LinkOwnerWithoutFollowing) {
    std::string target = ownedFile("target", nobodyUid, 100, 0644);
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // lchown changes the link itself. With the link owned by 1 and its target by nobody, the
    // effective id shows whose owner was taken.
    ASSERT_EQ(lchown(link.c_str(), 1, 100), 0);  // daemon
    EXPECT_EQ(
        inChild([&] { return ResetCredentialsToFileOwner(link, false) && geteuid() == 1 ? 0 : 1; }),
        0);
    EXPECT_EQ(inChild([&] {
                  return ResetCredentialsToFileOwner(link, true) && geteuid() == nobodyUid ? 0 : 1;
              }),
              0);
}

TEST_F(Credentials, Refusals) {
    EXPECT_EQ(inChild([] { return ResetCredentialsToUser("no-such-user-here", false) ? 1 : 0; }),
              0);
    EXPECT_EQ(inChild([] {
                  return ResetCredentialsToFileOwner(static_cast<const char *>(nullptr), true) ? 1
                                                                                               : 0;
              }),
              0);
    EXPECT_EQ(
        inChild([&] { return ResetCredentialsToFileOwner(dir.file("missing"), true) ? 1 : 0; }), 0);
    EXPECT_EQ(inChild([] {
                  // After a full switch to nobody the process has no right left to take on another
                  // account, so the second switch must be refused.
                  if (!ResetCredentialsToUser(std::string("nobody"), false)) return 2;
                  return ResetCredentialsByExecutable("/bin/sh", true) ? 1 : 0;
              }),
              0);
}

TEST_F(Credentials, ExecAndPopenRunAsTheProgramOwner) {
    // The script has no set-user-ID bit, so the owner's id in its output can only come from a
    // switch made by the library, asked for by the "p" in the mode.
    std::string script = ownedFile("whoami.sh", nobodyUid, 100, 0755, "#!/bin/sh\nid -u\n");
    FILE *f = WLIBCPopen(script.c_str(), "rp", static_cast<char *>(nullptr));
    ASSERT_NE(f, nullptr);
    char line[32] = {};
    ASSERT_NE(fgets(line, sizeof(line), f), nullptr);
    EXPECT_EQ(std::stoul(line), nobodyUid);
    EXPECT_EQ(WLIBCPclose(f), 0);

    std::string check =
        ownedFile("check.sh", nobodyUid, 100, 0755,
                  "#!/bin/sh\n[ \"$(id -u)\" = " + std::to_string(nobodyUid) + " ]\n");
    // The script's exit status is its answer: 0 under nobody's id, 1 under another. Running it
    // again without the flag gives 1, which proves that the flag makes the switch.
    EXPECT_EQ(WLIBCExecl(check.c_str(), WLIBC_FORK_AS_FILE_OWNER, static_cast<char *>(nullptr)), 0);
    EXPECT_EQ(WLIBCExecl(check.c_str(), 0, static_cast<char *>(nullptr)), 1);
}
