// The engine's lock files lie in /run/lock, which every user may write: a
// name another user took first never carries root's lock file elsewhere
// nor lets that user hold the lock.
#include "state/exclusive_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

const uid_t kNobody = 65534;

struct Planted {
    const char *what;
    // Puts nobody's thing at name; target is a path root must never make.
    void (*plant)(const std::string &name, const std::string &target);
};

void plantLink(const std::string &name, const std::string &target) {
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
    ASSERT_EQ(lchown(name.c_str(), kNobody, kNobody), 0);
}

void plantFile(const std::string &name, const std::string &) {
    std::ofstream(name) << "nobody's\n";
    ASSERT_EQ(chown(name.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(name.c_str(), 0666), 0);
}

// Whether another process can take the lock now.
bool anotherTakes(const std::string &name) {
    const pid_t pid = fork();
    if (pid == 0) _exit(KestBtrfsReplica::takeExclusiveLock(name.c_str()) >= 0 ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(ExclusiveLock, NobodysNameAtTheLockGivesWayToRootsOwnFile) {
    for (const Planted &p : {Planted{"a link", plantLink}, Planted{"nobody's file", plantFile}}) {
        SCOPED_TRACE(p.what);
        TidewellTest::TempDir shared, elsewhere;
        ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
        const std::string name = shared.file("daemon.lock");
        const std::string target = elsewhere.file("made-by-root");
        p.plant(name, target);

        const int fd = KestBtrfsReplica::takeExclusiveLock(name.c_str());
        ASSERT_GE(fd, 0);
        struct stat st;
        EXPECT_NE(access(target.c_str(), F_OK), 0) << "root made a file through the link";
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_FALSE(anotherTakes(name)) << "the lock is held by one process at a time";
        close(fd);
        EXPECT_TRUE(anotherTakes(name));
    }
}

}  // namespace
