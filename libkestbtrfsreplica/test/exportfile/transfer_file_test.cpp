// The resolution of the files an export writes and an import reads, on a
// tree of real directories (a tmpfs of this test's own mount namespace):
// which links root's tools follow and which they refuse, what a DR plan's
// file beneath its share may reach, and that what was resolved is what the
// transfer uses, whatever another user does to the path afterwards.
#include "kestbtrfsreplica/transfer_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <section_file.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "exportfile/output_file.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

using namespace KestBtrfsReplica;
using TidewellTest::readFile;
using TidewellTest::TempDir;

namespace {

const uid_t kNobody = 65534;
const char kToken[] = "00000000-0000-4000-8000-0000000000f1";

void writeFile(const std::string &path, const std::string &text, mode_t mode = 0644) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void makeDir(const std::string &path, mode_t mode, uid_t owner = 0) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
}

void makeLink(const std::string &target, const std::string &path, uid_t owner = 0) {
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
}

// Runs what as the user "nobody" in a child; true when it returned true.
bool asNobody(const std::function<bool()> &what) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(2);
        _exit(what() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string readAll(int fd) {
    std::string text;
    char buf[256];
    ssize_t n;
    off_t at = 0;
    while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

// A tree on a tmpfs of the test's own mount namespace (so that a mount point
// can stand in it), made by root:
//   root/        0755: only root writes it
//     data/f       "data"       data/fifo   data/hard (a second name of secret)
//     secret       0600, root's alone
//     lnk-root ->  data   (root's)        lnk-nobody -> data (nobody's)
//     final    ->  data/f (root's)        dangling   -> nowhere
//     loop     ->  loop                   mnt/       another tmpfs, holding g
//   open/        0777: anyone writes it;  open/lnk -> ../root/data (root's)
//                                         open/hard (a second name of secret)
//                                         open/nobodys/ (nobody's)
//   sticky/      01777 (as /tmp is):      sticky/roots/, sticky/nobodys/
//   group/       0775;                    group/lnk -> ../root/data (root's)
class TransferFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        base_ = dir_.path();
        ASSERT_EQ(mount("tidewell-files", base_.c_str(), "tmpfs", 0, "mode=0755"), 0);
        makeDir(at("root"), 0755);
        makeDir(at("root/data"), 0755);
        writeFile(at("root/data/f"), "data");
        ASSERT_EQ(mkfifo(at("root/data/fifo").c_str(), 0644), 0);
        writeFile(at("root/secret"), "root's own", 0600);
        ASSERT_EQ(link(at("root/secret").c_str(), at("root/data/hard").c_str()), 0);
        makeLink("data", at("root/lnk-root"));
        makeLink("data", at("root/lnk-nobody"), kNobody);
        makeLink("data/f", at("root/final"));
        makeLink("nowhere", at("root/dangling"));
        makeLink("loop", at("root/loop"));
        makeDir(at("root/mnt"), 0755);
        ASSERT_EQ(mount("tidewell-mnt", at("root/mnt").c_str(), "tmpfs", 0, "mode=0755"), 0);
        writeFile(at("root/mnt/g"), "mounted");
        makeDir(at("open"), 0777);
        makeLink("../root/data", at("open/lnk"));
        makeDir(at("group"), 0775);
        makeLink("../root/data", at("group/lnk"));
        makeDir(at("open/nobodys"), 0755, kNobody);
        ASSERT_EQ(link(at("root/secret").c_str(), at("open/hard").c_str()), 0);
        makeDir(at("sticky"), 01777);
        makeDir(at("sticky/roots"), 0755);
        makeDir(at("sticky/nobodys"), 0755, kNobody);
    }

    void TearDown() override {
        umount2(at("root/mnt").c_str(), MNT_DETACH);
        umount2(base_.c_str(), MNT_DETACH);
    }

    std::string at(const std::string &rel) const { return base_ + "/" + rel; }

    // An export to path (beneath "open", or as root's tool names it) whose
    // part file holds "export", closed; null when any step failed.
    std::unique_ptr<ExportOutputFile> writtenExport(bool beneath, const std::string &path) const {
        const TransferFileRef file =
            beneath ? TransferFile::ResolveBeneath(at("open"), path, TransferAccess::Write)
                    : TransferFile::Resolve(path, TransferAccess::Write);
        if (!file) return nullptr;
        auto out = std::make_unique<ExportOutputFile>(file, kToken);
        FILE *stream = out->open("wb+");
        const bool written = stream != nullptr && fputs("export", stream) >= 0;
        return stream != nullptr && fclose(stream) == 0 && written ? std::move(out) : nullptr;
    }

    TempDir dir_;
    std::string base_;
};

struct Case {
    const char *path;  // below the tree
    TransferAccess access;
    TransferRefusal::Kind kind;  // None: resolved
    const char *at;              // where the refusal points, below the tree
};

const TransferAccess R = TransferAccess::Read;
const TransferAccess W = TransferAccess::Write;
const TransferAccess P = TransferAccess::Place;

TEST_F(TransferFileTest, RootsToolsFollowOnlyLinksRootMadeWhereOnlyRootWrites) {
    const Case cases[] = {
        {"root/data/f", R, TransferRefusal::None, ""},
        {"root/lnk-root/f", R, TransferRefusal::None, ""},
        {"root/final", R, TransferRefusal::None, ""},
        {"root/data/../data/f", R, TransferRefusal::None, ""},
        {"root/mnt/g", R, TransferRefusal::None, ""},
        // A second name of a root-only file is root's to have made: the
        // kernel keeps other users from linking what they cannot write
        // (fs.protected_hardlinks).
        {"root/data/hard", R, TransferRefusal::None, ""},
        // Where another user writes, a second name may be theirs (made
        // where the kernel lets them link what they cannot read).
        {"open/hard", R, TransferRefusal::OtherNames, "open/hard"},
        {"root/lnk-nobody/f", R, TransferRefusal::Link, "root/lnk-nobody"},
        {"open/lnk/f", R, TransferRefusal::Link, "open/lnk"},
        {"group/lnk/f", R, TransferRefusal::Link, "group/lnk"},
        {"root/dangling", R, TransferRefusal::Missing, "root/nowhere"},
        {"root/loop", R, TransferRefusal::TooManyLinks, "root/loop"},
        {"root/nodir/f", R, TransferRefusal::Missing, "root/nodir"},
        {"root/nodir/f", W, TransferRefusal::Missing, "root/nodir"},
        {"root/data/fifo", R, TransferRefusal::NotRegular, "root/data/fifo"},
        {"root/data", R, TransferRefusal::Directory, "root/data"},
        {"root/data/f/x", R, TransferRefusal::NotDirectory, "root/data/f"},
        {"root/data/new", W, TransferRefusal::None, ""},
        {"root/data/f", W, TransferRefusal::None, ""},
        {"root/lnk-root/new", W, TransferRefusal::None, ""},
        {"root/lnk-nobody/new", W, TransferRefusal::Link, "root/lnk-nobody"},
        // An export never writes through a link at its name, root's or not.
        {"root/final", W, TransferRefusal::Link, "root/final"},
        {"root/data", W, TransferRefusal::Directory, "root/data"},
        {"root/data/", W, TransferRefusal::Invalid, "root/data/"},
        {"root/data/..", R, TransferRefusal::Invalid, "root/data/.."},
        // An import's destination, used by its path: only where no user but
        // root can change what the path names.
        {"root/data", P, TransferRefusal::None, ""},
        {"root/lnk-root", P, TransferRefusal::None, ""},
        {"root/mnt", P, TransferRefusal::None, ""},
        {"root/lnk-nobody", P, TransferRefusal::Link, "root/lnk-nobody"},
        {"root/data/f", P, TransferRefusal::NotDirectory, "root/data/f"},
        {"open", P, TransferRefusal::OthersWrite, "open"},
        {"group", P, TransferRefusal::OthersWrite, "group"},
        {"open/lnk", P, TransferRefusal::OthersWrite, "open"},
        {"open/nobodys", P, TransferRefusal::OthersWrite, "open"},
        // No one else moves root's entry out of a sticky directory.
        {"sticky/roots", P, TransferRefusal::None, ""},
        {"sticky/nobodys", P, TransferRefusal::OthersWrite, "sticky"},
    };
    for (const Case &c : cases) {
        TransferRefusal why;
        const auto started = std::chrono::steady_clock::now();
        const TransferFileRef file = TransferFile::Resolve(at(c.path), c.access, &why);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(5)) << c.path << ": the resolution waited";
        EXPECT_EQ(why.kind, c.kind) << c.path << ": " << why.words();
        if (c.kind != TransferRefusal::None) {
            EXPECT_FALSE(file) << c.path;
            EXPECT_EQ(why.at, at(c.at)) << c.path << ": " << why.words();
            EXPECT_NE(why.words().find(why.kind == TransferRefusal::Link ? "is a link" : ""),
                      std::string::npos)
                << why.words();
            continue;
        }
        ASSERT_NE(file, nullptr) << c.path;
        EXPECT_EQ(file->path(), at(c.path));
        EXPECT_EQ(file->scope(), TransferFileScope::RootTool);
        if (c.access == R) {
            struct stat st;
            ASSERT_EQ(fstat(file->fd(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.path;
            EXPECT_EQ(fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0) << c.path;
        }
    }
    // Why root's tools may take a second name of a root-only file: another
    // user cannot make one (where the kernel protects hard links).
    if (readFile("/proc/sys/fs/protected_hardlinks") == "1\n") {
        EXPECT_FALSE(asNobody(
            [&] { return link(at("root/secret").c_str(), at("open/stolen").c_str()) == 0; }));
    }
    // Reads what the path named when it was resolved.
    EXPECT_EQ(readAll(TransferFile::Resolve(at("root/final"), R)->fd()), "data");
    EXPECT_EQ(readAll(TransferFile::Resolve(at("root/data/hard"), R)->fd()), "root's own");
    TransferRefusal why;
    EXPECT_EQ(TransferFile::Resolve("/dev/null", R, &why), nullptr);
    EXPECT_EQ(why.kind, TransferRefusal::NotRegular) << why.words();
    EXPECT_EQ(TransferFile::Resolve("", R, &why), nullptr);
    EXPECT_EQ(why.kind, TransferRefusal::Invalid);
    EXPECT_EQ(why.err, EINVAL);
}

TEST_F(TransferFileTest, ADRPlansFileIsReachedBeneathItsFolderThroughNoLinkAtAll) {
    const std::string share = at("root");
    const Case cases[] = {
        {"root/data/f", R, TransferRefusal::None, ""},
        {"root/data/new", W, TransferRefusal::None, ""},
        {"root/new", W, TransferRefusal::None, ""},
        {"root/lnk-root/f", R, TransferRefusal::Link, "root/lnk-root"},
        {"root/lnk-root/new", W, TransferRefusal::Link, "root/lnk-root"},
        {"root/final", R, TransferRefusal::Link, "root/final"},
        {"root/final", W, TransferRefusal::Link, "root/final"},
        {"root/dangling", R, TransferRefusal::Link, "root/dangling"},
        {"root/mnt/g", R, TransferRefusal::OtherMount, "root/mnt"},
        {"root/mnt/new", W, TransferRefusal::OtherMount, "root/mnt"},
        {"root/data/hard", R, TransferRefusal::OtherNames, "root/data/hard"},
        {"root/data/fifo", R, TransferRefusal::NotRegular, "root/data/fifo"},
        {"root/data/f", W, TransferRefusal::Exists, "root/data/f"},
        {"root/data/fifo", W, TransferRefusal::Exists, "root/data/fifo"},
        {"root/nodir/f", W, TransferRefusal::Missing, "root/nodir"},
        {"root/nodir/f", R, TransferRefusal::Missing, "root/nodir"},
        {"root/data/../data/f", R, TransferRefusal::Outside, "root/data"},
        {"open/x", W, TransferRefusal::Outside, "root"},
    };
    for (const Case &c : cases) {
        TransferRefusal why;
        const TransferFileRef file =
            TransferFile::ResolveBeneath(share, at(c.path), c.access, &why);
        EXPECT_EQ(why.kind, c.kind) << c.path << ": " << why.words();
        if (c.kind == TransferRefusal::None) {
            ASSERT_NE(file, nullptr) << c.path;
            EXPECT_EQ(file->scope(), TransferFileScope::Beneath);
            EXPECT_FALSE(file->replacesFile());
        } else {
            EXPECT_FALSE(file) << c.path;
            EXPECT_EQ(why.at, at(c.at)) << c.path << ": " << why.words();
        }
    }
    // The folder itself is reached through no link either.
    makeLink("root", at("share-link"));
    TransferRefusal why;
    EXPECT_EQ(TransferFile::ResolveBeneath(at("share-link"), at("share-link/data/f"), R, &why),
              nullptr);
    EXPECT_EQ(why.kind, TransferRefusal::Link);
    EXPECT_NE(why.words().find(at("share-link") + " is a link"), std::string::npos) << why.words();
}

// What was resolved is what is written: another user who may write a
// directory on the path swaps it for a link after the resolution, and the
// export still lands in the directory that was resolved; nothing reaches
// what the link points to.
TEST_F(TransferFileTest, AnExportWritesIntoTheDirectoryItResolvedWhateverIsSwappedIn) {
    makeDir(at("victim"), 0755);
    writeFile(at("victim/keep.txt"), "keep me\n");
    makeDir(at("open/sub"), 0777);
    makeDir(at("open/sub/r2"), 0755, kNobody);
    for (const bool beneath : {false, true}) {
        SCOPED_TRACE(beneath ? "beneath" : "root's tool");
        const std::string path = at("open/sub/r2/keep.txt");
        TransferRefusal why;
        const TransferFileRef file = beneath
                                         ? TransferFile::ResolveBeneath(at("open"), path, W, &why)
                                         : TransferFile::Resolve(path, W, &why);
        ASSERT_NE(file, nullptr) << why.words();
        const std::string sub = at("open/sub");
        ASSERT_TRUE(asNobody([&] {
            return rename((sub + "/r2").c_str(), (sub + "/r2.real").c_str()) == 0 &&
                   symlink(at("victim").c_str(), (sub + "/r2").c_str()) == 0;
        }));
        ExportOutputFile out(file, kToken);
        FILE *stream = out.open("wb+");
        ASSERT_NE(stream, nullptr) << strerror(errno);
        fputs("export bytes", stream);
        ASSERT_EQ(fclose(stream), 0);
        ASSERT_TRUE(out.commit()) << strerror(errno);
        EXPECT_EQ(readFile(at("open/sub/r2.real/keep.txt")), "export bytes");
        EXPECT_EQ(readFile(at("victim/keep.txt")), "keep me\n");
        struct stat st;
        ASSERT_EQ(stat(at("victim/keep.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        ASSERT_EQ(stat(at("open/sub/r2.real/keep.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Back as it was for the next round.
        ASSERT_EQ(unlink(at("open/sub/r2").c_str()), 0);
        ASSERT_EQ(unlink(at("open/sub/r2.real/keep.txt").c_str()), 0);
        ASSERT_EQ(rename(at("open/sub/r2.real").c_str(), at("open/sub/r2").c_str()), 0);
    }
}

// A DR plan's export takes only a free name: a file that appears at the name
// while the export runs stays as it is and the export fails; root's tools
// replace a regular file, never a link that appeared there.
TEST_F(TransferFileTest, AnExportNeverTakesANameAnotherFileHoldsUnlessRootsToolReplacesOne) {
    makeDir(at("open/out"), 0777);
    const std::string path = at("open/out/x.exp");
    for (const bool beneath : {false, true}) {
        SCOPED_TRACE(beneath ? "beneath" : "root's tool");
        const std::unique_ptr<ExportOutputFile> written = writtenExport(beneath, path);
        ASSERT_NE(written, nullptr);
        ExportOutputFile &out = *written;
        ASSERT_TRUE(asNobody([&] {
            FILE *planted = fopen(path.c_str(), "w");
            return planted != nullptr && fputs("planted", planted) >= 0 && fclose(planted) == 0;
        }));
        EXPECT_EQ(out.commit(), !beneath);
        EXPECT_EQ(readFile(path), beneath ? "planted" : "export");
        if (beneath) out.discard();
        EXPECT_NE(access((at("open/out/.export-") + kToken + ".part").c_str(), F_OK), 0);
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
    // A link that appears at the name of root's tool's export is not
    // replaced, nor written through.
    const TransferFileRef file = TransferFile::Resolve(path, W);
    ASSERT_NE(file, nullptr);
    ExportOutputFile out(file, kToken);
    FILE *stream = out.open("wb+");
    ASSERT_NE(stream, nullptr);
    fclose(stream);
    ASSERT_TRUE(asNobody([&] { return symlink(at("root/data/f").c_str(), path.c_str()) == 0; }));
    EXPECT_FALSE(out.commit());
    out.discard();
    EXPECT_EQ(readFile(at("root/data/f")), "data");
}

// The part file's name shows in the directory while the export runs: a
// user who may write there and puts a file of theirs at that name (the
// export's own moved aside) never has it named as the export, which fails.
TEST_F(TransferFileTest, AnExportNamesOnlyThePartFileItWrote) {
    makeDir(at("open/out"), 0777);
    const std::string path = at("open/out/x.exp");
    const std::string part = at("open/out/.export-") + kToken + ".part";
    for (const bool beneath : {false, true}) {
        SCOPED_TRACE(beneath ? "beneath" : "root's tool");
        const std::unique_ptr<ExportOutputFile> written = writtenExport(beneath, path);
        ASSERT_NE(written, nullptr);
        ExportOutputFile &out = *written;
        ASSERT_TRUE(asNobody([&] {
            FILE *planted = nullptr;
            return rename(part.c_str(), at("open/out/aside").c_str()) == 0 &&
                   (planted = fopen(part.c_str(), "w")) != nullptr &&
                   fputs("planted", planted) >= 0 && fclose(planted) == 0;
        }));
        EXPECT_FALSE(out.commit());
        EXPECT_EQ(errno, ESTALE);
        out.discard();
        EXPECT_NE(access(path.c_str(), F_OK), 0) << readFile(path);
        ASSERT_EQ(unlink(at("open/out/aside").c_str()), 0);
    }
}

// A node at the name of root's tool's export that is no regular file (a
// device) is written where it is. Another user who exchanges a pipe there
// with a file of theirs, over and over, never gets the export written into
// their file: what is written is the node that was tested.
TEST_F(TransferFileTest, AnExportWrittenInPlaceWritesOnlyTheNodeItTested) {
    makeDir(at("open/out"), 0777);
    const std::string path = at("open/out/x.exp"), theirs = at("open/out/theirs");
    ASSERT_TRUE(asNobody([&] {
        FILE *f = fopen(theirs.c_str(), "w");
        return mkfifo(path.c_str(), 0644) == 0 && f != nullptr && fclose(f) == 0;
    }));
    const TransferFileRef file = TransferFile::Resolve(path, W);
    ASSERT_NE(file, nullptr);
    // The swapper counts its exchanges where this process sees them.
    void *shared = mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    std::atomic<long> &swaps = *new (shared) std::atomic<long>(0);
    const pid_t swapper = fork();
    if (swapper == 0) {
        if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)
            _exit(2);
        for (;;) {
            if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, theirs.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        }
    }
    ASSERT_GT(swapper, 0);
    // The rounds begin once the race runs, and go on (for a minute at most)
    // until the pipe was found at the name at least once.
    ASSERT_TRUE(TidewellTest::waitFor("the other user's first exchange", std::chrono::seconds(30),
                                      [&](std::string &saw) {
                                          saw = "none";
                                          return swaps > 0;
                                      }));
    const long swapsBefore = swaps;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    int inPlace = 0, intoTheirs = 0;
    for (int round = 0; round < 3000 || (inPlace == 0 && std::chrono::steady_clock::now() < until);
         ++round) {
        ExportOutputFile out(file, kToken);
        FILE *stream = out.open("wb+");
        struct stat st;
        if (stream != nullptr && fstat(fileno(stream), &st) == 0) {
            inPlace += S_ISFIFO(st.st_mode) ? 1 : 0;
            intoTheirs += S_ISREG(st.st_mode) && st.st_uid == kNobody ? 1 : 0;
        }
        if (stream != nullptr) fclose(stream);
        out.discard();
    }
    const long swapped = swaps - swapsBefore;
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    munmap(shared, sizeof(std::atomic<long>));
    EXPECT_GT(swapped, 0) << "the other user exchanged nothing while the export wrote";
    EXPECT_EQ(intoTheirs, 0) << "root's export was written into the other user's file";
    EXPECT_GT(inPlace, 0) << "the pipe was never found at the name";
}

// An import reads the file it resolved: the file's directory swapped for a
// link to a root-only export afterwards changes nothing it reads.
TEST_F(TransferFileTest, AnImportReadsTheFileItResolvedWhateverIsSwappedIn) {
    makeDir(at("rootonly"), 0700);
    writeFile(at("rootonly/x.exp"), "root-only export", 0600);
    makeDir(at("open/sub"), 0777);
    makeDir(at("open/sub/i1"), 0755, kNobody);
    writeFile(at("open/sub/i1/x.exp"), "the user's export");
    const TransferFileRef file =
        TransferFile::ResolveBeneath(at("open"), at("open/sub/i1/x.exp"), R);
    ASSERT_NE(file, nullptr);
    const std::string sub = at("open/sub");
    ASSERT_TRUE(asNobody([&] {
        return rename((sub + "/i1").c_str(), (sub + "/i1.real").c_str()) == 0 &&
               symlink(at("rootonly").c_str(), (sub + "/i1").c_str()) == 0;
    }));
    EXPECT_EQ(readAll(file->fd()), "the user's export");
    // Through the path the platform's functions take, too.
    EXPECT_EQ(readFile(file->descriptorPath()), "the user's export");
}

// The metadata file an import writes its sections into is reached through
// its held directory, and a link planted at its name is never followed: the
// file it points to stays as it was.
TEST_F(TransferFileTest, AnImportsMetadataFileIsNeverWrittenThroughALinkAtItsName) {
    makeDir(at("open/meta"), 0777);
    const TransferFileRef meta = TransferFile::Resolve(at("open/meta/x.snapmeta"), W);
    ASSERT_NE(meta, nullptr);
    WLIBSZHASH *pairs = WLIBCSzHashAlloc(1024);
    ASSERT_NE(pairs, nullptr);
    ASSERT_GE(WLIBCSzHashSetValue(&pairs, "desc", "imported"), 0);
    ASSERT_EQ(WLIBCFileAddSection(meta->descriptorPath().c_str(), "s1", pairs, 0), 1);
    EXPECT_NE(readFile(at("open/meta/x.snapmeta")).find("[s1]"), std::string::npos);
    ASSERT_EQ(unlink(at("open/meta/x.snapmeta").c_str()), 0);
    ASSERT_TRUE(asNobody([&] {
        return symlink(at("root/secret").c_str(), at("open/meta/x.snapmeta").c_str()) == 0;
    }));
    EXPECT_EQ(WLIBCFileAddSection(meta->descriptorPath().c_str(), "s2", pairs, 0), -1);
    EXPECT_EQ(readFile(at("root/secret")), "root's own");
    struct stat st;
    ASSERT_EQ(lstat(at("open/meta/x.snapmeta").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A pipe put there, which no one writes, is refused at once: the import
    // would wait on it for good (an alarm ends a writer that waits).
    ASSERT_EQ(unlink(at("open/meta/x.snapmeta").c_str()), 0);
    ASSERT_TRUE(asNobody([&] { return mkfifo(at("open/meta/x.snapmeta").c_str(), 0644) == 0; }));
    const pid_t writer = fork();
    if (writer == 0) {
        alarm(20);
        _exit(WLIBCFileAddSection(meta->descriptorPath().c_str(), "s3", pairs, 0) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    WLIBCSzHashFree(pairs);
}

}  // namespace
