// Fixed names in /tmp that root uses: what an unprivileged user plants there
// first is removed, never followed, and never reached through.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kestcore/root_own.h"
#include "support/summed_lines.h"
#include "support/wait_for.h"
#include "test_support.h"

using kestcoretest::asNobody;
using kestcoretest::readFile;
using kestcoretest::writeFile;

namespace {

const char kName[] = "/tmp/rootown";

// Runs a shell line as "nobody"; its exit status.
int plantAsNobody(const std::string &line) {
    return asNobody([&] { return system(line.c_str()) == 0 ? 0 : 1; });
}

struct Status {
    bool exists = false;
    bool dir = false;
    uid_t uid = 0;
    mode_t mode = 0;
};

Status statusOf(const char *path) {
    Status s;
    struct stat st;
    if (lstat(path, &st) != 0) return s;
    s.exists = true;
    s.dir = S_ISDIR(st.st_mode);
    s.uid = st.st_uid;
    s.mode = st.st_mode & 07777;
    return s;
}

class RootOwn : public ::testing::Test {
protected:
    void SetUp() override { cleanUp(); }
    void TearDown() override { cleanUp(); }
    static void cleanUp() {
        // A mount below a planted tree moves with the tree to root's name.
        system(
            "awk '$5 ~ \"^/tmp/(.)?rootown\" {print $5}' /proc/self/mountinfo | "
            "xargs -r -n1 umount -l");
        system("rm -rf /tmp/rootown /tmp/rootown.* /tmp/.rootown.* /etc/rootown-victim*");
    }
};

}  // namespace

// Whatever a user made at the name gives way to a directory of root's own,
// and nothing a planted link points at is touched.
TEST_F(RootOwn, PlantedNamesGiveWayToRootsDirectory) {
    struct Case {
        const char *what;
        std::string plant;  // run as nobody
        std::string asRoot;
    } cases[] = {
        {"a file", "echo x > /tmp/rootown", ""},
        {"a link to root's directory", "ln -s /etc/rootown-victim /tmp/rootown", ""},
        {"a link to a root-only file", "ln -s /etc/rootown-victim.file /tmp/rootown", ""},
        {"a dangling link", "ln -s /etc/rootown-made /tmp/rootown", ""},
        {"another's directory with a tree and a link inside",
         "mkdir -p /tmp/rootown/a/b && echo x > /tmp/rootown/a/b/f && "
         "ln -s /etc/rootown-victim /tmp/rootown/a/link",
         ""},
        {"root's directory that others can write into", "echo x > /tmp/rootown/planted",
         "mkdir -m 0777 /tmp/rootown && chmod 0777 /tmp/rootown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cleanUp();
        ASSERT_EQ(mkdir("/etc/rootown-victim", 0755), 0);
        writeFile("/etc/rootown-victim/keep", "root's\n");
        writeFile("/etc/rootown-victim.file", "secret\n");
        ASSERT_EQ(chmod("/etc/rootown-victim.file", 0600), 0);
        if (!c.asRoot.empty()) {
            ASSERT_EQ(system(c.asRoot.c_str()), 0);
        }
        ASSERT_EQ(plantAsNobody(c.plant), 0);
        EXPECT_EQ(WLIBCRootDirIsOwn(kName), 0);
        ASSERT_EQ(WLIBCRootDirEnsure(kName, 0755), 0);
        Status s = statusOf(kName);
        EXPECT_TRUE(s.dir);
        EXPECT_EQ(s.uid, 0u);
        EXPECT_EQ(s.mode, 0755u);
        EXPECT_EQ(WLIBCRootDirIsOwn(kName), 1);
        EXPECT_EQ(readFile("/etc/rootown-victim/keep"), "root's\n");
        EXPECT_EQ(readFile("/etc/rootown-victim.file"), "secret\n");
        EXPECT_NE(access("/etc/rootown-made", F_OK), 0);
        // Nothing of the planted tree is left inside.
        EXPECT_EQ(system("test -z \"$(ls -A /tmp/rootown)\""), 0);
    }
}

TEST_F(RootOwn, RootsOwnDirectoryIsKept) {
    ASSERT_EQ(mkdir(kName, 0700), 0);
    writeFile("/tmp/rootown/mine", "root's\n");
    EXPECT_EQ(WLIBCRootDirIsOwn(kName), 1);
    ASSERT_EQ(WLIBCRootDirEnsure(kName, 0755), 0);
    EXPECT_EQ(readFile("/tmp/rootown/mine"), "root's\n");
    EXPECT_EQ(statusOf(kName).mode, 0700u);
    // Missing parents are made as "mkdir -p" makes them.
    ASSERT_EQ(WLIBCRootDirEnsure("/tmp/rootown.a/b/c", 0755), 0);
    EXPECT_TRUE(statusOf("/tmp/rootown.a/b").dir);
    EXPECT_EQ(WLIBCRootDirEnsure(nullptr, 0755), -1);
    EXPECT_EQ(WLIBCRootDirIsOwn(nullptr), 0);
}

// Names root made for what it took away from the name ("/tmp/.rootown.*").
std::string leftAside() {
    std::string out;
    FILE *p = popen("ls -A /tmp | grep '^\\.rootown\\.'", "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// A file system mounted below a planted directory is never entered: the
// name still becomes root's, and the planted tree with the mount in it
// stays under a name of root's.
TEST_F(RootOwn, MountBelowAPlantedDirectoryIsNeverEntered) {
    ASSERT_EQ(plantAsNobody("mkdir -p /tmp/rootown/mnt"), 0);
    ASSERT_EQ(mount("tmpfs", "/tmp/rootown/mnt", "tmpfs", 0, nullptr), 0);
    writeFile("/tmp/rootown/mnt/keep", "mounted\n");
    ASSERT_EQ(WLIBCRootDirEnsure(kName, 0755), 0);
    EXPECT_EQ(WLIBCRootDirIsOwn(kName), 1);
    std::string aside = leftAside();
    ASSERT_NE(aside, "");
    aside = "/tmp/" + aside.substr(0, aside.find('\n'));
    EXPECT_EQ(readFile(aside + "/mnt/keep"), "mounted\n");
    EXPECT_EQ(WLIBCRootNameClear((aside + "/mnt").c_str()), -1);
    EXPECT_EQ(readFile(aside + "/mnt/keep"), "mounted\n");
}

TEST_F(RootOwn, NameClearRemovesWhateverStands) {
    EXPECT_EQ(WLIBCRootNameClear(kName), 0);  // nothing there
    ASSERT_EQ(plantAsNobody("mkfifo /tmp/rootown"), 0);
    EXPECT_EQ(WLIBCRootNameClear(kName), 0);
    EXPECT_FALSE(statusOf(kName).exists);
    EXPECT_EQ(WLIBCRootNameClear("/tmp/.."), -1);
    EXPECT_EQ(WLIBCRootNameClear(""), -1);
}

// A file root reads counts only when it is root's own; a marker also needs
// its one name.
TEST_F(RootOwn, FileRootReadsCountsOnlyWhenRootsOwn) {
    writeFile("/etc/rootown-victim.file", "secret\n");
    ASSERT_EQ(chmod("/etc/rootown-victim.file", 0600), 0);
    struct Case {
        const char *what;
        std::string asNobody, asRoot;
        int read, marker;
    } cases[] = {
        {"another's file", "echo x > /tmp/rootown", "", 0, 0},
        {"a link to a root-only file", "ln -s /etc/rootown-victim.file /tmp/rootown", "", 0, 0},
        {"another's fifo", "mkfifo /tmp/rootown", "", 0, 0},
        {"root's directory", "", "mkdir /tmp/rootown", 0, 0},
        {"root's file that others can write", "",
         "echo x > /tmp/rootown && chmod 0666 /tmp/rootown", 0, 0},
        {"root's file with a second name", "",
         "echo x > /tmp/rootown.first && ln /tmp/rootown.first /tmp/rootown", 1, 0},
        {"root's file", "", "echo x > /tmp/rootown && chmod 0644 /tmp/rootown", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        system("rm -rf /tmp/rootown /tmp/rootown.first");
        if (!c.asNobody.empty()) {
            ASSERT_EQ(plantAsNobody(c.asNobody), 0);
        }
        if (!c.asRoot.empty()) {
            ASSERT_EQ(system(c.asRoot.c_str()), 0);
        }
        EXPECT_EQ(WLIBCRootFileIsOwn(kName, 0), c.read);
        EXPECT_EQ(WLIBCRootFileIsOwn(kName, WLIBC_ROOT_MARKER), c.marker);
        int fd = WLIBCRootFileOpenRead(kName);
        EXPECT_EQ(fd >= 0, c.read == 1);
        if (fd >= 0) close(fd);
    }
    system("rm -rf /tmp/rootown.first");
    EXPECT_EQ(WLIBCRootFileIsOwn(kName, 0), 1);
    EXPECT_EQ(readFile("/etc/rootown-victim.file"), "secret\n");
}

// A file root writes is root's own afterwards, with root's content alone:
// whatever was planted at the name gives way, and nothing it pointed at or
// held is written.
TEST_F(RootOwn, FileRootWritesIsMadeNew) {
    struct Case {
        const char *what;
        std::string plant;
    } cases[] = {
        {"another's file", "printf 'update_ok=\"yes\"\\nextra\\n' > /tmp/rootown"},
        {"a link to a root-only file", "ln -s /etc/rootown-victim.file /tmp/rootown"},
        {"another's directory with a tree", "mkdir -p /tmp/rootown/a && echo x > /tmp/rootown/a/f"},
        {"another's fifo", "mkfifo /tmp/rootown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int way = 0; way < 3; way++) {
            cleanUp();
            writeFile("/etc/rootown-victim.file", "update_ok=\"no\"\n");
            ASSERT_EQ(chmod("/etc/rootown-victim.file", 0600), 0);
            ASSERT_EQ(plantAsNobody(c.plant), 0);
            std::string expected;
            if (way == 0) {
                ASSERT_EQ(WLIBCRootFileSetKeyValue(kName, "k", "v", "%s=\"%s\"\n"), 1);
                expected = "k=\"v\"\n";
            } else if (way == 1) {
                ASSERT_EQ(WLIBCRootFileReplace(kName, "new\n", 4, 0644), 0);
                expected = "new\n";
            } else {
                int fd = WLIBCRootFileOpenWrite(kName, 0644);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(pwrite(fd, "rec", 3, 0), 3);
                close(fd);
                expected = "rec";
            }
            EXPECT_EQ(readFile(kName), expected) << way;
            EXPECT_EQ(WLIBCRootFileIsOwn(kName, WLIBC_ROOT_MARKER), 1) << way;
            EXPECT_EQ(statusOf(kName).mode, 0644u) << way;
            EXPECT_EQ(readFile("/etc/rootown-victim.file"), "update_ok=\"no\"\n") << way;
        }
    }
    // Root's own file keeps its other keys and its place.
    ASSERT_EQ(WLIBCRootFileSetKeyValue(kName, "other", "1", "%s=%s\n"), 1);
    ASSERT_EQ(WLIBCRootFileSetKeyValue(kName, "k", "w", "%s=%s\n"), 1);
    EXPECT_EQ(readFile(kName), "rec\nother=1\nk=w\n");
}

namespace {

// As nobody: a chain of depth directories at path, a file and a link at
// the bottom (built by descending, so no path grows with the depth).
int plantTree(const char *path, int depth) {
    return asNobody([&] {
        if (mkdir(path, 0755) != 0 || chdir(path) != 0) return 1;
        for (int level = 0; level < depth; level++)
            if (mkdir("d", 0755) != 0 || chdir("d") != 0) return 1;
        writeFile("f", "planted\n");
        return symlink("/etc/rootown-victim.file", "link") == 0 ? 0 : 1;
    });
}

}  // namespace

// A tree of any depth at the name gives way whole: the name is root's, the
// tree is cleared, and nothing is left under root's names either.
TEST_F(RootOwn, DeepTreesAtTheNameGiveWay) {
    struct Way {
        const char *what;
        int (*make)();
        bool dir;
    } ways[] = {
        {"directory", [] { return WLIBCRootDirEnsure(kName, 0755); }, true},
        {"file", [] { return WLIBCRootFileReplace(kName, "new\n", 4, 0644); }, false},
        {"clear", [] { return WLIBCRootNameClear(kName); }, false},
    };
    for (const Way &w : ways) {
        for (int depth : {70, 500, 5000}) {
            SCOPED_TRACE(std::string(w.what) + " at depth " + std::to_string(depth));
            cleanUp();
            writeFile("/etc/rootown-victim.file", "secret\n");
            ASSERT_EQ(plantTree(kName, depth), 0);
            ASSERT_EQ(w.make(), 0);
            Status s = statusOf(kName);
            if (std::string(w.what) == "clear") {
                EXPECT_FALSE(s.exists);
            } else {
                EXPECT_EQ(s.dir, w.dir);
                EXPECT_EQ(s.uid, 0u);
                EXPECT_EQ(w.dir ? WLIBCRootDirIsOwn(kName) : WLIBCRootFileIsOwn(kName, 1), 1);
            }
            EXPECT_EQ(leftAside(), "");
            EXPECT_EQ(readFile("/etc/rootown-victim.file"), "secret\n");
        }
    }
}

// A user who keeps making the name (a directory, a link, a file, in turn)
// while root takes it never makes root's step fail.
TEST_F(RootOwn, NamePlantedInALoopStillBecomesRoots) {
    // The planter's passes, counted where the test reads them.
    void *shared = mmap(nullptr, sizeof(std::atomic<unsigned long>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    std::atomic<unsigned long> *passes = new (shared) std::atomic<unsigned long>(0);
    pid_t planter = fork();
    ASSERT_GE(planter, 0);
    if (planter == 0) {
        // Nobody itself, not a child of it, so that the kill below ends it.
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(125);
        for (unsigned n = 0;; n++) {
            switch (n % 3) {
                case 0:
                    if (mkdir(kName, 0777) == 0) mkdir("/tmp/rootown/sub", 0777);
                    break;
                case 1:
                    symlink("/etc/rootown-victim", kName);
                    break;
                default:
                    close(open(kName, O_WRONLY | O_CREAT | O_EXCL, 0666));
            }
            rmdir("/tmp/rootown/sub");
            rmdir(kName);
            unlink(kName);
            (*passes)++;
        }
    }
    struct Killer {
        pid_t pid;
        void *shared;
        ~Killer() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            munmap(shared, sizeof(std::atomic<unsigned long>));
        }
    } killer{planter, shared};
    ASSERT_TRUE(TidewellTest::waitFor("the planter's first pass", std::chrono::seconds(20),
                                      [&](std::string &) { return *passes > 0; }));
    // Root takes the name at least 200 times, and goes on until the planter
    // made as many passes meanwhile: however the two were scheduled, they raced.
    const unsigned long before = *passes;
    const auto start = std::chrono::steady_clock::now();
    int taken = 0, round = 0;
    for (; round < 200 || *passes - before < 200; round++) {
        ASSERT_TRUE(std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
            << "the planter made " << *passes - before << " passes in " << round
            << " rounds of root's";
        bool dir = round % 2 == 0;
        int rc =
            dir ? WLIBCRootDirEnsure(kName, 0755) : WLIBCRootFileReplace(kName, "r\n", 2, 0644);
        EXPECT_EQ(rc, 0) << round;
        taken += dir ? WLIBCRootDirIsOwn(kName) : WLIBCRootFileIsOwn(kName, WLIBC_ROOT_MARKER);
        // Root lets go of the name, and the user may race again.
        EXPECT_EQ(WLIBCRootNameClear(kName), 0) << round;
    }
    EXPECT_EQ(taken, round);
    printf("[ info ] %d rounds of root's against %lu passes of the planter\n", round,
           *passes - before);
}

// A user who keeps filling the planted tree while it is cleared holds the
// name for no time at all and root's step for a bounded time: the name is
// root's, whether the tree could be cleared (the user's directory emptied
// for a moment) or stays under a name of root's.
TEST_F(RootOwn, TreeFilledWhileClearedNeverHoldsRootsStep) {
    pid_t filler = fork();
    ASSERT_GE(filler, 0);
    if (filler == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0 || mkdir(kName, 0755) != 0 ||
            mkdir("/tmp/rootown/fill", 0755) != 0 || chdir("/tmp/rootown/fill") != 0)
            _exit(125);
        // Through its working directory, wherever the tree is moved.
        for (unsigned n = 0;; n++) {
            char name[32];
            snprintf(name, sizeof name, "f%u", n % 64);
            close(open(name, O_WRONLY | O_CREAT, 0644));
        }
    }
    struct Killer {
        pid_t pid;
        ~Killer() {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } killer{filler};
    ASSERT_TRUE(TidewellTest::waitFor(
        "the filler's first files", std::chrono::seconds(20), [filler](std::string &seen) {
            int status = 0;
            if (waitpid(filler, &status, WNOHANG) == filler)
                seen = "the filler ended with status " + std::to_string(WEXITSTATUS(status));
            return access("/tmp/rootown/fill/f1", F_OK) == 0;
        }));
    time_t start = time(nullptr);
    ASSERT_EQ(WLIBCRootDirEnsure(kName, 0755), 0);
    EXPECT_LT(time(nullptr) - start, 90);
    EXPECT_EQ(WLIBCRootDirIsOwn(kName), 1);
}

namespace {

// The refilling program, copied where nobody may run it (the build tree
// may lie below a directory only root can enter).
const char kRefill[] = "/run/kestcore-tree-refill";

// Processes of nobody that refill the tree at path (made by nobody, from
// inside it: deep chains and many files) until they are killed at the end
// of the scope.
class Refillers {
public:
    Refillers(const std::string &path, int count) {
        if (system(("install -m 0755 " TIDEWELL_BUILD_DIR "/libkestcore/kestcore-tree-refill " +
                    std::string(kRefill))
                       .c_str()) != 0 ||
            plantAsNobody("mkdir -m 0755 " + path) != 0)
            return;
        for (int i = 0; i < count; i++) {
            pid_t pid = fork();
            if (pid == 0) {
                const std::string seed = std::to_string(i);
                if (setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                    setresuid(65534, 65534, 65534) == 0 && chdir(path.c_str()) == 0)
                    execl(kRefill, kRefill, seed.c_str(), nullptr);
                _exit(125);
            }
            if (pid > 0) pids_.push_back(pid);
        }
        // Under way once the first chain reaches its bottom.
        std::string bottom = path + "/d0.0";
        for (int level = 0; level < 12; level++) bottom += "/d";
        ok_ = TidewellTest::waitFor("the bottom of the first chain at " + path,
                                    std::chrono::seconds(30), [&](std::string &seen) {
                                        seen = std::to_string(pids_.size()) + " of " +
                                               std::to_string(count) + " refillers started";
                                        return access(bottom.c_str(), F_OK) == 0;
                                    });
    }
    ~Refillers() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    const ::testing::AssertionResult &ok() const { return ok_; }

private:
    std::vector<pid_t> pids_;
    ::testing::AssertionResult ok_ = ::testing::AssertionFailure() << "the refillers were not made";
};

// Runs use(name) in a child given at most seconds (a guard against a hang,
// not a bound of the library's): its status, or -1 when it had to be killed.
int runWithin(int seconds, int (*use)(const char *), const char *name) {
    pid_t run = fork();
    if (run < 0) return -1;
    if (run == 0) _exit(use(name) == 0 ? 0 : 1);
    return kestcoretest::waitChild(run, std::string("root's step at ") + name, seconds);
}

}  // namespace

// Users who keep filling a planted tree (deep chains and many files, from
// inside it) hold root's step only as long as the clearing's one bound:
// the name is root's afterwards, and what could not be cleared stays under
// a name of root's. The bound is shared with the leftovers of a killed run
// that the same users keep filling beside the name.
TEST_F(RootOwn, TreeRefilledInALoopHoldsTheStepOnlyForTheBound) {
    struct Case {
        const char *what;
        const char *name;
        bool leftover;
    } cases[] = {
        {"a tree at the name", "/tmp/rootown.refill", false},
        {"and a leftover beside it", "/tmp/rootown.refill2", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cleanUp();
        std::unique_ptr<Refillers> beside;
        if (c.leftover) {
            beside.reset(new Refillers("/tmp/." + std::string(c.name + 5) + ".Ab12Cd", 2));
            ASSERT_TRUE(beside->ok());
        }
        Refillers at(c.name, 4);
        ASSERT_TRUE(at.ok());
        auto start = std::chrono::steady_clock::now();
        // A fresh process: the first use of the name in it clears leftovers.
        EXPECT_EQ(runWithin(
                      60, [](const char *p) { return WLIBCRootDirEnsure(p, 0755); }, c.name),
                  0);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        printf("[ info ] %s: root's step took %.1f s\n", c.what, seconds);
        EXPECT_EQ(WLIBCRootDirIsOwn(c.name), 1);
        EXPECT_EQ(statusOf(c.name).uid, 0u);
    }
}

// Trees that users keep filling at several names at once hold a program only
// for one bound of the clearing, not for one per name: once the program spent
// it, what stood at the next names is set aside at once (logged) and the
// names are root's all the same.
TEST_F(RootOwn, TreesRefilledAtSeveralNamesShareOneBound) {
    const char *const names[] = {"/tmp/rootown.s1", "/tmp/rootown.s2", "/tmp/rootown.s3"};
    std::vector<std::unique_ptr<Refillers>> refillers;
    for (const char *name : names) {
        refillers.emplace_back(new Refillers(name, 2));
        ASSERT_TRUE(refillers.back()->ok()) << name;
    }
    auto start = std::chrono::steady_clock::now();
    kestcoretest::Logged logged = kestcoretest::loggedBy([&names] {
        bool made = WLIBCRootDirEnsure(names[0], 0755) == 0 &&
                    WLIBCRootDirEnsure(names[1], 0755) == 0 &&
                    WLIBCRootFileReplace(names[2], "r\n", 2, 0644) == 0;
        return made ? 0 : 1;
    });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("[ info ] three refilled names held the program %.1f s\n", seconds);
    EXPECT_EQ(logged.status, 0) << logged.lines;
    EXPECT_EQ(WLIBCRootDirIsOwn(names[0]), 1);
    EXPECT_EQ(WLIBCRootDirIsOwn(names[1]), 1);
    EXPECT_EQ(WLIBCRootFileIsOwn(names[2], WLIBC_ROOT_MARKER), 1);
    // Only one clearing ran to a bound of its own; the others stopped at the
    // shared one.
    EXPECT_GE(
        TidewellTest::timesIn(logged.lines, "is filled by another user as fast as it is cleared"),
        1u)
        << logged.lines;
    EXPECT_LE(TidewellTest::timesIn(logged.lines, "the clearing stops at its bound of 30 s"), 1u)
        << logged.lines;
}

namespace {

// A small file system of its own, writable by all as /tmp is, that a user
// can fill: its inodes or its data blocks.
struct SmallTmp {
    static constexpr const char *kDir = "/run/rootown-small";
    explicit SmallTmp(const char *options) {
        mkdir(kDir, 0755);
        ok = mount("tmpfs", kDir, "tmpfs", 0, options) == 0;
    }
    ~SmallTmp() { umount2(kDir, MNT_DETACH); }
    // As nobody: what plant makes, then files until no more fit.
    static int fillAsNobody(const std::string &plant, bool blocks) {
        std::string fill =
            blocks ? "dd if=/dev/zero of=/run/rootown-small/fill/big bs=64k"
                   : "i=0; while touch /run/rootown-small/fill/f$i; do i=$((i+1)); done";
        return plantAsNobody(plant + " && mkdir /run/rootown-small/fill && { " + fill +
                             "; } 2>/dev/null; true");
    }
    bool ok = false;
};

}  // namespace

// With every inode or every data block used up by a user, what the user
// planted at the name never stays to be read as root's: it is removed in
// place, and root's entry takes what that frees.
TEST_F(RootOwn, PlantedNameGivesWayWhenNoRoomIsLeft) {
    const std::string name = std::string(SmallTmp::kDir) + "/progress";
    struct Case {
        const char *what;
        std::string plant;
        bool dir;     // root makes a directory, else a file
        bool blocks;  // the data blocks are used up, else the inodes
    } cases[] = {
        {"a record as a file", "printf 'S:0:' > " + name, false, false},
        {"a tree", "mkdir -p " + name + "/a/b && touch " + name + "/a/b/f " + name + "/a/g", false,
         false},
        {"a file at the mount point", "printf x > " + name, true, false},
        {"a tree at the mount point", "mkdir -p " + name + "/a/b && touch " + name + "/a/b/f", true,
         false},
        {"a record as a file, no data block left", "printf 'S:0:' > " + name, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SmallTmp small(c.blocks ? "mode=1777,size=1m" : "mode=1777,nr_inodes=48");
        ASSERT_TRUE(small.ok);
        ASSERT_EQ(SmallTmp::fillAsNobody(c.plant, c.blocks), 0);
        ASSERT_NE(plantAsNobody("dd if=/dev/zero of=" + std::string(SmallTmp::kDir) +
                                "/fill/more bs=4k count=1 2>/dev/null"),
                  0);
        if (c.dir) {
            ASSERT_EQ(WLIBCRootDirEnsure(name.c_str(), 0755), 0);
            EXPECT_EQ(WLIBCRootDirIsOwn(name.c_str()), 1);
        } else {
            ASSERT_EQ(WLIBCRootFileReplace(name.c_str(), "R:1:", 4, 0644), 0);
            EXPECT_EQ(WLIBCRootFileIsOwn(name.c_str(), WLIBC_ROOT_MARKER), 1);
            EXPECT_EQ(readFile(name), "R:1:");
        }
    }
}

// With the data blocks used up, a record that cannot be written whole never
// replaces what stood at the name: root's earlier record stays, whole.
TEST_F(RootOwn, RecordWithoutRoomLeavesTheEarlierOne) {
    const std::string name = std::string(SmallTmp::kDir) + "/progress";
    SmallTmp small("mode=1777,size=1m");
    ASSERT_TRUE(small.ok);
    ASSERT_EQ(WLIBCRootFileReplace(name.c_str(), "S:10:", 5, 0644), 0);
    ASSERT_EQ(SmallTmp::fillAsNobody("true", true), 0);
    EXPECT_EQ(WLIBCRootFileReplace(name.c_str(), "S:20:", 5, 0644), -1);
    EXPECT_EQ(readFile(name), "S:10:");
    EXPECT_EQ(WLIBCRootFileIsOwn(name.c_str(), WLIBC_ROOT_MARKER), 1);
}

// What a killed run left under the scratch names of a fixed name (a tree
// moved aside from it, another's entry there) is cleared by the next run
// that uses the name, even when the name is root's already; a fresh scratch
// entry of root's may be another run's on its way, and stays.
TEST_F(RootOwn, LeftoversOfAKilledRunAreCleared) {
    struct Way {
        const char *name;
        int (*use)(const char *);
    } ways[] = {
        {"/tmp/rootown.ldir", [](const char *p) { return WLIBCRootDirEnsure(p, 0755); }},
        {"/tmp/rootown.lfile", [](const char *p) { return WLIBCRootFileReplace(p, "r", 1, 0644); }},
        {"/tmp/rootown.lopen",
         [](const char *p) {
             int fd = WLIBCRootFileOpenWrite(p, 0644);
             return fd >= 0 && close(fd) == 0 ? 0 : -1;
         }},
    };
    for (const Way &w : ways) {
        SCOPED_TRACE(w.name);
        const std::string leftover = "/tmp/." + std::string(w.name + 5) + ".Ab12Cd";
        const std::string fresh = "/tmp/." + std::string(w.name + 5) + ".Zz98Yx";
        // Each run is a process of its own. The name is root's already, as
        // a killed run's exchange left it.
        ASSERT_EQ(runWithin(kestcoretest::kChildSeconds, w.use, w.name), 0);
        ASSERT_EQ(plantAsNobody("mkdir -p " + leftover + "/a/b && touch " + leftover + "/a/b/f"),
                  0);
        writeFile(fresh, "on its way\n");
        EXPECT_EQ(runWithin(kestcoretest::kChildSeconds, w.use, w.name), 0);
        EXPECT_FALSE(statusOf(leftover.c_str()).exists);
        EXPECT_EQ(readFile(fresh), "on its way\n");
    }
}

// Leftovers a user planted by the thousand, their six characters chosen to
// forge lines (line feeds, escapes, "%n"), are all cleared and told in a few
// lines of root's log: the first removed and the first that stays at once,
// the others counted, and every name escaped, so that no line is forged.
TEST_F(RootOwn, LeftoversByTheThousandAreToldInAFewEscapedLines) {
    constexpr int kPlanted = 2000;
    constexpr int kMounted = 3;
    const char kAlphabet[] = "\n\x1b%n\rA\x07s";
    ASSERT_EQ(asNobody([&] {
                  for (int i = 0; i < kPlanted; i++) {
                      std::string six;
                      for (int n = i, d = 0; d < 6; d++, n /= 8) six += kAlphabet[n % 8];
                      const std::string path = "/tmp/.rootown.many." + six;
                      bool made = i % 2 ? mkdir(path.c_str(), 0755) == 0 &&
                                              mkdir((path + "/d").c_str(), 0755) == 0
                                        : close(open(path.c_str(), O_WRONLY | O_CREAT, 0644)) == 0;
                      if (!made) return 1;
                  }
                  for (int i = 0; i < kMounted; i++) {
                      const std::string path = "/tmp/.rootown.many.Mount" + std::to_string(i);
                      if (mkdir(path.c_str(), 0755) != 0 || mkdir((path + "/d").c_str(), 0755) != 0)
                          return 1;
                  }
                  return 0;
              }),
              0);
    // A few stay: file systems mounted in them are never entered.
    for (int i = 0; i < kMounted; i++) {
        const std::string at = "/tmp/.rootown.many.Mount" + std::to_string(i) + "/d";
        ASSERT_EQ(mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k"), 0) << at;
    }
    kestcoretest::Logged logged =
        kestcoretest::loggedBy([] { return WLIBCRootDirEnsure("/tmp/rootown.many", 0755); });
    EXPECT_EQ(logged.status, 0) << logged.lines;
    TidewellTest::Told removed =
        TidewellTest::toldOf(logged.lines, "of an earlier run beside rootown.many removed",
                             "leftovers of earlier runs beside rootown.many removed");
    TidewellTest::Told stay = TidewellTest::toldOf(logged.lines, "beside rootown.many stays",
                                                   "leftovers beside rootown.many stay");
    EXPECT_EQ(removed.events, static_cast<unsigned long>(kPlanted));
    EXPECT_LE(removed.lines, 2u);
    EXPECT_EQ(stay.events, static_cast<unsigned long>(kMounted));
    EXPECT_LE(stay.lines, 2u);
    // Each line the child logged is one syslog line, its names escaped.
    std::istringstream in(logged.lines);
    for (std::string line; std::getline(in, line);) {
        EXPECT_EQ(line.substr(0, 1), "<") << line;
        bool plain = std::all_of(line.begin(), line.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
        });
        EXPECT_TRUE(plain) << line;
    }
    EXPECT_NE(logged.lines.find("\\x0a"), std::string::npos) << logged.lines;
    EXPECT_EQ(system("test \"$(ls -A /tmp | grep '^\\.rootown\\.many\\.' | tr '\\n' ' ')\" = "
                     "'.rootown.many.Mount0 .rootown.many.Mount1 .rootown.many.Mount2 '"),
              0);
}
