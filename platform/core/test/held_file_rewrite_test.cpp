// A file root reads and then replaces, in a directory another user
// ("nobody") may write: what stands at the name when it is opened, what is
// swapped in before the replacement, and a user who swaps names in a loop.
// The new content only ever takes the name of the file that was read, with
// that file's owner and mode, and a refusal leaves the directory as it was.
#include "held_file_rewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "section_file.h"
#include "support/temp_dir.h"

namespace {

using TidewellTest::readFile;
using TidewellTest::TempDir;

const uid_t kNobody = 65534;
const char kSecret[] = "ROOT-ONLY";
const char kTheirs[] = "NOBODYS";

void writeFile(const std::string &path, const std::string &text, mode_t mode, uid_t owner = 0) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    ASSERT_EQ(fclose(f), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

struct Node {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    ino_t ino;
};

Node nodeAt(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return Node{st.st_uid, st.st_gid, st.st_mode & 07777, st.st_ino};
}

// The names in dir, "." and ".." left out.
std::set<std::string> namesIn(const std::string &dir) {
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    EXPECT_NE(d, nullptr) << dir;
    if (d == nullptr) return names;
    while (const struct dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
}

// The files in dir whose data and whose owner or mode came from different
// files: root's data (kSecret) where a user other than root may read it,
// nobody's (kTheirs) in a file nobody does not own, or both in one. Each is
// opened once and its owner, mode and bytes taken through that descriptor.
std::vector<std::string> mixedUp(const std::string &dir) {
    std::vector<std::string> found;
    for (const std::string &name : namesIn(dir)) {
        const int fd =
            open((dir + "/" + name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        std::string bytes;
        char buf[4096];
        ssize_t n;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            while ((n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
        }
        close(fd);
        const bool roots = bytes.find(kSecret) != std::string::npos;
        const bool theirs = bytes.find(kTheirs) != std::string::npos;
        if (roots && (st.st_uid != 0 || (st.st_mode & 077) != 0))
            found.push_back(name + ": root's data, owner " + std::to_string(st.st_uid));
        if (theirs && st.st_uid != kNobody) found.push_back(name + ": nobody's data, root's file");
        if (roots && theirs) found.push_back(name + ": root's data and nobody's");
    }
    return found;
}

// A child that runs until it is killed, killed and waited for whatever
// ends the test.
struct ChildKilledAtEnd {
    pid_t pid;
    ~ChildKilledAtEnd() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A file of nobody's at path that says it holds a terabyte (and holds
// nothing on disk).
bool makeSparse(const std::string &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    const bool made =
        fd >= 0 && ftruncate(fd, off_t(1) << 40) == 0 && fchown(fd, kNobody, kNobody) == 0;
    if (fd >= 0) close(fd);
    return made;
}

// A directory of nobody's (as a share's user keeps one), in the test's
// scratch directory, which nobody may pass through.
class HeldFileRewriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(chmod(tmp_.path().c_str(), 0711), 0);
        ASSERT_EQ(mkdir(dir().c_str(), 0755), 0);
        ASSERT_EQ(chown(dir().c_str(), kNobody, kNobody), 0);
    }
    std::string dir() const { return tmp_.file("nobodys"); }
    std::string at(const std::string &name) const { return dir() + "/" + name; }

    TempDir tmp_;
};

TEST_F(HeldFileRewriteTest, ReplacesTheFileReadAsThatFileWasOwnedAndMade) {
    struct Case {
        const char *label;
        uid_t owner;
        mode_t mode;
        mode_t kept;  // the mode of the new content
    } cases[] = {
        {"root's alone", 0, 0600, 0600},
        {"nobody's, readable by all", kNobody, 0644, 0644},
        {"root's, group-readable", 0, 0640, 0640},
        {"set-id bits are not carried", 0, 06755, 0755},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(at("meta"), "old\n", c.mode, c.owner);
        const std::set<std::string> before = namesIn(dir());
        HeldFileRewrite file;
        ASSERT_EQ(file.open(at("meta")), HeldFileRewrite::kDone) << file.words();
        EXPECT_TRUE(file.found());
        EXPECT_EQ(file.content(), "old\n");
        ASSERT_EQ(file.replace(file.content() + "new\n"), HeldFileRewrite::kDone) << file.words();
        EXPECT_EQ(readFile(at("meta")), "old\nnew\n");
        const Node now = nodeAt(at("meta"));
        EXPECT_EQ(now.uid, c.owner);
        EXPECT_EQ(now.gid, c.owner);
        EXPECT_EQ(now.mode, c.kept);
        EXPECT_EQ(namesIn(dir()), before) << "a part file or the old file was left behind";
        ASSERT_EQ(unlink(at("meta").c_str()), 0);
    }
}

// Nothing at the name: a new file of root's alone, which a file that
// appears at the name meanwhile is never replaced by.
TEST_F(HeldFileRewriteTest, MakesANewFileOnlyWhereNoneAppeared) {
    HeldFileRewrite file;
    ASSERT_EQ(file.open(at("meta")), HeldFileRewrite::kDone) << file.words();
    EXPECT_FALSE(file.found());
    EXPECT_EQ(file.content(), "");
    ASSERT_EQ(file.replace("[s1]\nk=v\n"), HeldFileRewrite::kDone) << file.words();
    EXPECT_EQ(readFile(at("meta")), "[s1]\nk=v\n");
    const Node made = nodeAt(at("meta"));
    EXPECT_EQ(made.uid, 0u);
    EXPECT_EQ(made.mode, 0644u);

    HeldFileRewrite late;
    ASSERT_EQ(late.open(at("other")), HeldFileRewrite::kDone);
    writeFile(at("other"), "theirs\n", 0644, kNobody);
    EXPECT_EQ(late.replace("mine\n"), HeldFileRewrite::kChanged);
    EXPECT_EQ(late.words(), at("other") +
                                " appeared while it was written: another user moved names in "
                                "its directory meanwhile, and nothing was replaced");
    EXPECT_EQ(readFile(at("other")), "theirs\n");
    EXPECT_EQ(namesIn(dir()), (std::set<std::string>{"meta", "other"}));
}

// What stands at the name is opened as itself, at once, and refused unless
// it is a regular file: the file a link points to is neither read nor
// written, and a pipe nobody writes does not hold the reader.
TEST_F(HeldFileRewriteTest, RefusesAnythingButARegularFileAtTheName) {
    writeFile(tmp_.file("secret"), kSecret, 0600);
    struct Case {
        const char *label;
        std::function<bool(const std::string &)> plant;
        HeldFileRewrite::Result result;
        std::string why;  // after the path
    } cases[] = {
        {"a link to root's file",
         [&](const std::string &p) { return symlink(tmp_.file("secret").c_str(), p.c_str()) == 0; },
         HeldFileRewrite::kLink, " is a link: root reads and replaces no file through one"},
        {"a dangling link",
         [](const std::string &p) { return symlink("/nowhere/at/all", p.c_str()) == 0; },
         HeldFileRewrite::kLink, " is a link: root reads and replaces no file through one"},
        {"a directory", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; },
         HeldFileRewrite::kDirectory, " is a directory: only a file is read and replaced"},
        {"a pipe", [](const std::string &p) { return mkfifo(p.c_str(), 0666) == 0; },
         HeldFileRewrite::kNotRegular,
         " is no regular file (a pipe, a device or a socket): nothing was read or replaced"},
        {"a socket",
         [](const std::string &p) {
             const int s = socket(AF_UNIX, SOCK_STREAM, 0);
             struct sockaddr_un addr {};
             addr.sun_family = AF_UNIX;
             snprintf(addr.sun_path, sizeof addr.sun_path, "%s", p.c_str());
             const bool bound = bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
             close(s);
             return bound;
         },
         HeldFileRewrite::kNotRegular,
         " is no regular file (a pipe, a device or a socket): nothing was read or replaced"},
        {"a sparse file of a terabyte", [](const std::string &p) { return makeSparse(p); },
         HeldFileRewrite::kTooLarge,
         " holds more than 16 MiB: no metadata or section file is that large, and nothing was "
         "read or replaced"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(c.plant(at("meta")));
        const Node planted = nodeAt(at("meta"));
        const std::set<std::string> before = namesIn(dir());
        // In a child whose alarm ends it: a reader held by a pipe fails here.
        const pid_t child = fork();
        if (child == 0) {
            alarm(10);
            HeldFileRewrite file;
            const HeldFileRewrite::Result opened = file.open(at("meta"));
            const bool said = file.words() == at("meta") + c.why;
            _exit(opened == c.result && said && file.replace("x") == c.result ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            << "opening what stands at the name did not return within 10 s";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "not refused as " << c.why << " (status " << status << ")";
        EXPECT_EQ(nodeAt(at("meta")).ino, planted.ino) << "what stood at the name was replaced";
        EXPECT_EQ(namesIn(dir()), before);
        EXPECT_EQ(readFile(tmp_.file("secret")), kSecret);
        ASSERT_EQ(system(("rm -rf '" + at("meta") + "'").c_str()), 0);
    }
}

// The section functions read no more of a file than a section file holds:
// another user's sparse file of a terabyte at the name is refused at once,
// by the reader and by the writers, and stays as it was.
TEST_F(HeldFileRewriteTest, SectionFunctionsReadNoFileLargerThanASectionFile) {
    ASSERT_TRUE(makeSparse(at("meta")));
    // In a child with room for far less than the file, whose alarm ends it.
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);
        const struct rlimit room = {1 << 30, 1 << 30};
        WLIBSZHASH *pairs = WLIBCSzHashAlloc(1024);
        if (setrlimit(RLIMIT_AS, &room) != 0 || pairs == nullptr) _exit(2);
        WLIBCSzHashSetValue(&pairs, "k", "v");
        const bool refused = WLIBCFileGetSection(at("meta").c_str(), "s1", &pairs) == -1 &&
                             WLIBCFileAddSection(at("meta").c_str(), "s1", pairs, 0) == -1 &&
                             WLIBCFileRemoveSection(at("meta").c_str(), "s1") == -1;
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << "the section functions did not return within 60 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    struct stat st {};
    ASSERT_EQ(stat(at("meta").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, off_t(1) << 40);
    EXPECT_EQ(namesIn(dir()), std::set<std::string>{"meta"});
}

// Runs what as the user "nobody" in a child; true when it returned true.
bool asNobody(const std::function<bool()> &what) {
    const pid_t child = fork();
    if (child == 0) {
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(2);
        _exit(what() ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The rewrite with a step of the test's at the moment its new content is
// whole in the part file, just before that takes the name.
class SteppedRewrite : public HeldFileRewrite {
public:
    explicit SteppedRewrite(std::function<bool(const std::string &)> step)
        : step_(std::move(step)) {}
    bool stepped() const { return stepped_; }

protected:
    void beforeExchange(const std::string &part) override { stepped_ = step_(part); }

private:
    std::function<bool(const std::string &)> step_;
    bool stepped_ = false;
};

// A list of users and groups as the file system keeps it: a version, then
// (tag, permissions, id) entries ordered by tag and id.
struct AccessEntry {
    uint16_t tag;
    uint16_t perm;
    uint32_t id;
};
const uint16_t kOwnerTag = 0x01, kUserTag = 0x02, kGroupTag = 0x04, kMaskTag = 0x10,
               kOtherTag = 0x20;
const uint32_t kNoId = 0xFFFFFFFF;

std::string accessList(const std::vector<AccessEntry> &entries) {
    const uint32_t version = 2;
    std::string list(reinterpret_cast<const char *>(&version), sizeof version);
    for (const AccessEntry &e : entries) list.append(reinterpret_cast<const char *>(&e), sizeof e);
    return list;
}

bool setList(const std::string &path, const char *kind, const std::string &list) {
    return setxattr(path.c_str(), kind, list.data(), list.size(), 0) == 0;
}

// The list path carries ("" for none).
std::string listOf(const std::string &path) {
    char buf[1024];
    const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Whether nobody can open path to read it.
bool nobodyReads(const std::string &path) {
    return asNobody([&] {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) close(fd);
        return fd >= 0;
    });
}

// Root's file at the name, which nobody may not read for a list of users
// and groups: its own, which shuts nobody out of a file whose mode lets all
// read, or the one nobody set on its directory for every new file, which
// grants nobody all the mode lets the group do. The new content is as
// closed to nobody as the file read, in its part file too, and the file's
// own list stays with it.
TEST_F(HeldFileRewriteTest, AListOfUsersKeepsNobodyOutAsTheFileReadDid) {
    const std::string shutOut = accessList({{kOwnerTag, 6, kNoId},
                                            {kUserTag, 0, kNobody},
                                            {kGroupTag, 4, kNoId},
                                            {kMaskTag, 4, kNoId},
                                            {kOtherTag, 4, kNoId}});
    const std::string handedDown = accessList({{kOwnerTag, 7, kNoId},
                                               {kUserTag, 6, kNobody},
                                               {kGroupTag, 5, kNoId},
                                               {kMaskTag, 7, kNoId},
                                               {kOtherTag, 5, kNoId}});
    struct Case {
        const char *label;
        mode_t mode;
        std::string fileList;  // "" for none
        std::string dirList;   // handed down to new files, "" for none
    } cases[] = {
        {"the file's own list shuts nobody out", 0644, shutOut, ""},
        {"nobody's directory grants nobody", 0640, "", handedDown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        writeFile(at("meta"), std::string(kSecret) + "\n", c.mode);
        if (!c.fileList.empty()) {
            ASSERT_TRUE(setList(at("meta"), "system.posix_acl_access", c.fileList))
                << strerror(errno);
        }
        if (!c.dirList.empty()) {
            ASSERT_TRUE(asNobody([&] {
                return setList(dir(), "system.posix_acl_default", c.dirList);
            })) << "nobody could not set its directory's list";
        }
        ASSERT_FALSE(nobodyReads(at("meta"))) << "nobody reads root's file before the rewrite";
        bool partReadable = true;
        SteppedRewrite file([&](const std::string &part) {
            partReadable = nobodyReads(at(part));
            return true;
        });
        ASSERT_EQ(file.open(at("meta")), HeldFileRewrite::kDone) << file.words();
        ASSERT_EQ(file.replace(file.content() + "[s1]\nk=v\n"), HeldFileRewrite::kDone)
            << file.words();
        ASSERT_TRUE(file.stepped());
        EXPECT_FALSE(partReadable) << "nobody reads the part file holding root's data";
        EXPECT_EQ(readFile(at("meta")), std::string(kSecret) + "\n[s1]\nk=v\n");
        EXPECT_FALSE(nobodyReads(at("meta"))) << "nobody reads the new content";
        EXPECT_EQ(listOf(at("meta")), c.fileList) << "the file's list was not kept as it was";
        EXPECT_EQ(nodeAt(at("meta")).mode, c.mode);
        ASSERT_EQ(unlink(at("meta").c_str()), 0);
        if (!c.dirList.empty()) {
            ASSERT_EQ(removexattr(dir().c_str(), "system.posix_acl_default"), 0);
        }
    }
}

// Another file takes the name (as nobody, who may write the directory, can
// do at any moment): after the reading, or as the new content is about to
// take the name. It stays there as it was, the new content goes, and so
// does nothing of the file read. The file read taken away altogether is
// refused the same way.
TEST_F(HeldFileRewriteTest, AFileSwappedInAfterTheReadingIsNeverReplaced) {
    struct Case {
        const char *label;
        std::function<bool()> swap;  // run as nobody
        const char *standing;        // what the name holds afterwards
        std::set<std::string> names;
    } cases[] = {
        {"exchanged with nobody's file",
         [&] {
             return renameat2(AT_FDCWD, at("meta").c_str(), AT_FDCWD, at("theirs").c_str(),
                              RENAME_EXCHANGE) == 0;
         },
         "theirs\n",
         {"meta", "theirs"}},
        {"nobody's file renamed over it",
         [&] { return rename(at("theirs").c_str(), at("meta").c_str()) == 0; },
         "theirs\n",
         {"meta"}},
        {"moved away",
         [&] { return rename(at("meta").c_str(), at("moved").c_str()) == 0; },
         nullptr,
         {"moved", "theirs"}},
    };
    for (const bool atTheExchange : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.label) + (atTheExchange
                                                     ? ", as the new content takes the name"
                                                     : ", after reading"));
            writeFile(at("meta"), std::string(kSecret) + "\n", 0600);
            writeFile(at("theirs"), "theirs\n", 0644, kNobody);
            Node there{};
            const auto swap = [&](const std::string &) {
                const bool swapped = asNobody(c.swap);
                if (c.standing) there = nodeAt(at("meta"));
                return swapped;
            };
            SteppedRewrite file(atTheExchange ? std::function<bool(const std::string &)>(swap)
                                              : [](const std::string &) { return true; });
            ASSERT_EQ(file.open(at("meta")), HeldFileRewrite::kDone) << file.words();
            if (!atTheExchange) {
                ASSERT_TRUE(swap("")) << "nobody's swap failed";
            }

            EXPECT_EQ(file.replace(file.content() + "[s1]\nk=v\n"), HeldFileRewrite::kChanged);
            ASSERT_TRUE(file.stepped()) << "nobody's swap failed";
            EXPECT_EQ(file.words(), at("meta") +
                                        " changed while it was read: another user moved names "
                                        "in its directory meanwhile, and nothing was replaced");
            EXPECT_EQ(namesIn(dir()), c.names) << "a part file was left behind";
            if (c.standing) {
                EXPECT_EQ(readFile(at("meta")), c.standing);
                const Node now = nodeAt(at("meta"));
                EXPECT_EQ(now.ino, there.ino);
                EXPECT_EQ(now.uid, kNobody);
                EXPECT_EQ(now.mode, 0644u);
            }
            for (const std::string &name : namesIn(dir())) ASSERT_EQ(unlink(at(name).c_str()), 0);
        }
    }
}

// The part file's name shows in the directory: nobody moves the new content
// away and puts a file of its own there as it is about to take the name.
// The name keeps what it held (root's file read, or nothing) and the
// refusal says so; the new content, wherever nobody put it, holds only the
// file read's data under that file's owner and mode.
TEST_F(HeldFileRewriteTest, AFileNobodyPutsAtThePartsNameNeverTakesTheName) {
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "root's file at the name" : "nothing at the name");
        if (existing) writeFile(at("meta"), std::string(kSecret) + "\n", 0600);
        SteppedRewrite file([&](const std::string &part) {
            return asNobody([&] {
                FILE *f = nullptr;
                return rename(at(part).c_str(), at("stolen").c_str()) == 0 &&
                       (f = fopen(at(part).c_str(), "wx")) != nullptr && fputs(kTheirs, f) >= 0 &&
                       fclose(f) == 0;
            });
        });
        ASSERT_EQ(file.open(at("meta")), HeldFileRewrite::kDone) << file.words();
        const Node read = existing ? nodeAt(at("meta")) : Node{};
        EXPECT_EQ(file.replace(file.content() + "[s1]\nk=v\n"), HeldFileRewrite::kChanged);
        ASSERT_TRUE(file.stepped()) << "nobody's step failed";
        EXPECT_EQ(file.words(),
                  at("meta") +
                      (existing ? " changed while it was read" : " appeared while it was written") +
                      ": another user moved names in its directory meanwhile, and nothing was "
                      "replaced");
        if (existing) {
            EXPECT_EQ(nodeAt(at("meta")).ino, read.ino) << "the name lost the file read";
            EXPECT_EQ(readFile(at("meta")), std::string(kSecret) + "\n");
        }
        const Node stolen = nodeAt(at("stolen"));
        EXPECT_EQ(stolen.uid, 0u);
        // As the name would have got it: the file read's mode, or a new
        // section file's (which holds nothing of root's but the section).
        EXPECT_EQ(stolen.mode, existing ? 0600u : 0644u);
        EXPECT_EQ(readFile(at("stolen")), file.content() + "[s1]\nk=v\n");
        EXPECT_EQ(mixedUp(dir()), std::vector<std::string>());
        for (const std::string &name : namesIn(dir())) ASSERT_EQ(unlink(at(name).c_str()), 0);
    }
}

// A file with a second name: only the name given takes the new content,
// as the file read was owned and made; the other name keeps what it held.
TEST_F(HeldFileRewriteTest, AHardLinkedFileIsReplacedAtItsNameOnly) {
    writeFile(at("meta"), "old\n", 0640, kNobody);
    ASSERT_EQ(link(at("meta").c_str(), at("second").c_str()), 0);
    HeldFileRewrite file;
    ASSERT_EQ(file.open(at("meta")), HeldFileRewrite::kDone) << file.words();
    ASSERT_EQ(file.replace("new\n"), HeldFileRewrite::kDone) << file.words();
    EXPECT_EQ(readFile(at("meta")), "new\n");
    EXPECT_EQ(readFile(at("second")), "old\n");
    const Node meta = nodeAt(at("meta")), second = nodeAt(at("second"));
    EXPECT_NE(meta.ino, second.ino);
    EXPECT_EQ(meta.uid, kNobody);
    EXPECT_EQ(meta.mode, 0640u);
    EXPECT_EQ(namesIn(dir()), (std::set<std::string>{"meta", "second"}));
}

// The attack on the section writer: root's own file (0600) at the
// name, which nobody exchanges with a file of its own (0644) over and over
// while root adds sections. Whatever each round meets, no file nobody may
// read holds root's data, no file of root's holds nobody's, and each round
// ends done or refused as changed.
TEST_F(HeldFileRewriteTest, ASwapperInALoopNeverGetsRootsDataIntoAFileItMayRead) {
    const auto plant = [&] {
        for (const std::string &name : namesIn(dir())) ASSERT_EQ(unlink(at(name).c_str()), 0);
        writeFile(at("meta"), std::string(kSecret) + "\n", 0600);
        writeFile(at("theirs"), std::string(kTheirs) + "\n", 0644, kNobody);
    };
    plant();
    auto *swaps = static_cast<std::atomic<long> *>(mmap(nullptr, sizeof(std::atomic<long>),
                                                        PROT_READ | PROT_WRITE,
                                                        MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(swaps, MAP_FAILED);
    new (swaps) std::atomic<long>(0);
    const pid_t swapper = fork();
    if (swapper == 0) {
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(2);
        for (;;) {
            if (renameat2(AT_FDCWD, at("meta").c_str(), AT_FDCWD, at("theirs").c_str(),
                          RENAME_EXCHANGE) == 0)
                ++*swaps;
        }
    }
    ASSERT_GT(swapper, 0);
    const ChildKilledAtEnd swapperEnds{swapper};
    // The swapper held still (so that no file is missed or planted half),
    // and let go again.
    const auto hold = [&](bool still) {
        ASSERT_EQ(kill(swapper, still ? SIGSTOP : SIGCONT), 0);
        int status = 0;
        if (!still) return;
        ASSERT_EQ(waitpid(swapper, &status, WUNTRACED), swapper);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the swapper did not stop: status " << status;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (swaps->load() == 0 && std::chrono::steady_clock::now() < deadline) usleep(1000);
    ASSERT_GT(swaps->load(), 0) << "nobody's swapper made no exchange within 10 s";

    int done = 0, changed = 0;
    long racedRounds = 0;
    std::vector<std::string> mixed;
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        const long before = swaps->load();
        WLIBSZHASH *pairs = WLIBCSzHashAlloc(1024);
        ASSERT_NE(pairs, nullptr);
        WLIBCSzHashSetValue(&pairs, "round", std::to_string(round).c_str());
        const int added = WLIBCFileAddSection(at("meta").c_str(), "s1", pairs, 0);
        WLIBCSzHashFree(pairs);
        if (added == 1) {
            ++done;
        } else {
            EXPECT_EQ(WLIBCErrGet(), 0x2800) << "round " << round << ": neither done nor changed";
            ++changed;
        }
        hold(true);
        racedRounds += swaps->load() > before ? 1 : 0;
        mixed = mixedUp(dir());
        // Both files are there still: no other file was replaced.
        bool roots = false, theirs = false;
        for (const std::string &name : namesIn(dir())) {
            const std::string text = readFile(at(name));
            roots = roots || text.find(kSecret) != std::string::npos;
            theirs = theirs || text.find(kTheirs) != std::string::npos;
        }
        EXPECT_TRUE(roots && theirs)
            << "round " << round << ": a file was replaced that was "
            << "not read (root's " << roots << ", nobody's " << theirs << ")";
        EXPECT_EQ(mixed, std::vector<std::string>()) << "round " << round;
        // Each round meets the two files as the user left them.
        plant();
        hold(false);
    }
    EXPECT_GT(racedRounds, 150) << "the swapper was seldom running while root wrote";
    EXPECT_GT(done, 0);
    EXPECT_GT(changed, 0);
    std::cout << "done " << done << ", refused as changed " << changed << ", raced rounds "
              << racedRounds << ", swaps " << swaps->load() << "\n";
    munmap(swaps, sizeof(std::atomic<long>));
}

}  // namespace
