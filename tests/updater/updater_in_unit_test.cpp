// The updater's steps inside a unit (fixed paths, the boot partition, the
// partition tool's stand-in), linked statically as the updater is. The host
// test updater_unit_test runs each group in units of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "kestcore/boot.h"
#include "kestcore/patch.h"
#include "patch_builder.h"
#include "support/temp_dir.h"
#include "updater/updater.h"
#include "updater/updater_flash.h"

using TidewellTest::readFile;
using UpdaterTest::buildPatch;
using UpdaterTest::imageContent;
using UpdaterTest::PatchRecipe;
using UpdaterTest::writeFile;

namespace {

// The patch under test sits here: SetUp clears it, build() fills it and makes it the working
// directory, so "." and bare names such as "VERSION" in the tests mean files of the patch.
const std::string kPatchDir = "/volume1/upd@te";

// The defaults match the build of a default patch, 7400. A test that wants the gate to pass
// therefore sets the patch's build to 7500, or takes one of the ways on which an equal build is
// let through.
struct SystemSpec {
    int major = 6;
    int minor = 2;
    int build = 7400;
    std::string productversion = "6.2";
    std::string unique = "twn1000";  // the gate compares it ignoring case
    bool osName = true;
};

// With an empty root this replaces the records of the unit's own system; with "/mnt/sda1" it
// writes those of a system on disk. The ASSERT macros return from this helper alone: a failure is
// recorded, but the calling test runs on. The same goes for the other void helpers here.
void writeSystem(const SystemSpec &s, const std::string &root = "") {
    ASSERT_EQ(0, system(("mkdir -p " + root + "/etc.defaults").c_str()));
    ASSERT_TRUE(writeFile(root + "/etc.defaults/VERSION",
                          "majorversion=\"" + std::to_string(s.major) + "\"\nminorversion=\"" +
                              std::to_string(s.minor) + "\"\nbuildphase=\"1\"\nproductversion=\"" +
                              s.productversion + "\"\nbuildnumber=\"" + std::to_string(s.build) +
                              "\"\n"));
    ASSERT_TRUE(writeFile(root + "/etc.defaults/kestinfo.conf",
                          "unique=\"" + s.unique + "\"\n" +
                              (s.osName ? "os_name=\"Osmar\"\n" : "") + "supportraid=\"no\"\n"));
}

// Partition facts for the partition tool's stand-in: <n> <start> <size>.
void writePartitions(const std::string &lines) {
    // Replaces the whole table, so partitions of an earlier call are gone and an empty string
    // means a disk without partitions. The disk's name comes first on a line and the type, in hex,
    // last.
    ASSERT_TRUE(writeFile("/etc/sfdisk.partitions", lines));
}

// A system partition of ample size that cannot be resized.
const char kPlainDisk[] = "sda 1 2048 4194304 83\nsda 3 1000000 100000 fd\n";

// Gives a test a 6.2-7400 system, a plain disk and no patch yet. Tests of one group run in the
// same unit, one after the other, so whatever they leave in fixed paths or in the global run state
// has to be reset here.
class InPatchDir : public ::testing::Test {
protected:
    void SetUp() override {
        // Tests set flags such as networkInstall or smallUpdate in this global. Rebuilding it
        // whole keeps a flag of one test from changing the path the next one takes.
        g_updtRunState = UPDTRunState{"/volume1", 0, 0, 0, 0};
        unlink(UPDT_MESSAGE_FILE);
        // A leftover "kestb@ckup" would matter: the backup step puts an existing complete backup
        // back instead of making a new one, so old images of another test could land on the
        // partition. The quotes keep the names whole in the shell.
        ASSERT_EQ(0, system(("rm -rf '" + kPatchDir + "' /volume1/kestb@ckup").c_str()));
        writeSystem(SystemSpec{});
        writePartitions(kPlainDisk);
    }
    // build() leaves the process inside the patch directory, which the next SetUp deletes;
    // stepping out first keeps later commands from starting in a removed directory.
    void TearDown() override { ASSERT_EQ(0, chdir("/")); }
    // Tests call this again to swap the patch halfway through. The chdir belongs to it, as the
    // checks that are given "." and the bootloader script work on the current directory.
    void build(const PatchRecipe &recipe) {
        ASSERT_TRUE(buildPatch(kPatchDir, recipe));
        ASSERT_EQ(0, chdir(kPatchDir.c_str()));
    }
    static std::string message() { return readFile(UPDT_MESSAGE_FILE); }
};

std::string progress() { return readFile(UPDT_PROGRESS_FILE); }

}  // namespace

// ---- progress, message and log files ----

TEST(Progress, RecordsAreClampedAndWrittenOverTheStart) {
    // Starting without a file makes the expected lengths exact. A record is the letter, the number
    // and six blanks, "C:-26:" plus six being 12 characters.
    unlink(UPDT_PROGRESS_FILE);
    UPDTSetProgress('C', -26);
    EXPECT_EQ(progress(), "C:-26:      ");
    struct stat st;
    ASSERT_EQ(0, stat(UPDT_PROGRESS_FILE, &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    // This record has 10 characters and goes over the first 10 of the 12 already there. The two
    // left over are blanks, hence eight behind "A:5:" and no digit of the old record.
    UPDTSetProgress('A', 5);
    // The shorter record leaves blanks only behind it.
    EXPECT_EQ(progress(), "A:5:        ");
    // Percentages above 100 are cut to 100, while negative values such as -21 and -26, within what
    // these calls try, pass through unchanged.
    UPDTSetProgress('P', 150);
    EXPECT_EQ(progress(), "P:100:      ");
    UPDTSetProgress('A', -21);
    EXPECT_EQ(progress(), "A:-21:      ");
}

// Whoever holds the lock on the progress file does not keep the record from
// the front end: it goes to a new file of root's, the holder keeps the old.
TEST(Progress, HeldLockDoesNotKeepTheRecord) {
    unlink(UPDT_PROGRESS_FILE);
    UPDTSetProgress('A', 10);
    // The lock belongs to this open file, not to the name. Once the name leads to a new file, the
    // descriptor still reads the old record, which is how the test tells replacing from
    // overwriting.
    int holder = open(UPDT_PROGRESS_FILE, O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, flock(holder, LOCK_EX));
    EXPECT_EQ(0, UPDTWriteLockedFile(UPDT_PROGRESS_FILE, "P:50:      ", 1));
    EXPECT_EQ(progress(), "P:50:      ");
    // The array starts zeroed and the read leaves its last byte alone, so the text is terminated
    // for the string comparison whatever its length.
    char old[16] = "";
    ASSERT_GT(pread(holder, old, sizeof old - 1, 0), 0);
    EXPECT_STREQ(old, "A:10:      ");
    close(holder);
    // Written while no lock is held any more: the ordinary path works on the file that took the
    // old one's place.
    UPDTSetProgress('P', 60);
    EXPECT_EQ(progress(), "P:60:      ");
}

// A link planted at the name gives way to a file of root's: neither the
// link's target nor a name it dangles at is written.
TEST(Progress, PlantedLinkIsNotFollowed) {
    const std::string victim = "/etc/victim.conf";
    ASSERT_TRUE(writeFile(victim, "keep=\"yes\"\n"));
    // The first target exists and must keep its content; the second does not exist and must not
    // come into being through the dangling link.
    for (const char *target : {"/etc/victim.conf", "/etc/made-by-updater"}) {
        unlink(UPDT_PROGRESS_FILE);
        ASSERT_EQ(0, symlink(target, UPDT_PROGRESS_FILE));
        UPDTSetProgress('A', 1);
        EXPECT_EQ(readFile(victim), "keep=\"yes\"\n");
        EXPECT_NE(0, access("/etc/made-by-updater", F_OK));
        struct stat st;
        // lstat looks at the name itself. A plain stat would follow a link that was still there
        // and could report a regular file at its target.
        ASSERT_EQ(0, lstat(UPDT_PROGRESS_FILE, &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Six blanks and no more: the file is new, with no longer record underneath as in the
        // clamping test.
        EXPECT_EQ(progress(), "A:1:      ");
    }
    unlink(UPDT_PROGRESS_FILE);
}

// The match covers the whole file, so it also shows that the null message in the middle adds no
// line, not even a dated empty one.
TEST(UpdateLog, LinesAreDated) {
    unlink(UPDT_UPDATE_LOG);
    UPDTLog("Start of the update...");
    UPDTLog(nullptr);
    UPDTLog("second");
    EXPECT_TRUE(
        std::regex_match(readFile(UPDT_UPDATE_LOG),
                         std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tStart of the update\.\.\.\n)"
                                    R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\tsecond\n)")))
        << readFile(UPDT_UPDATE_LOG);
}

// UPDTExecute folds a failing exit code into -1; the code itself, 3 here, goes to the system log,
// where the host test looks for it. A null command is a failure too, not a crash.
TEST(Commands, ExitCodesAndMessageFile) {
    EXPECT_EQ(0, UPDTExecute("exit 0"));
    EXPECT_EQ(-1, UPDTExecute("exit 3"));
    EXPECT_EQ(-1, UPDTExecute(nullptr));
    // Argument vectors reach no shell: the words stay words.
    TidewellTest::TempDir dir;
    // A shell would cut this name at the semicolon and run touch, leaving the file "ran". The
    // inner path brings slashes of its own, so the name spans several directories and mkdir needs
    // -p.
    const std::string odd = dir.file("a b;touch " + dir.file("ran"));
    EXPECT_EQ(0, UPDTExecv("/bin/mkdir", "-p", odd.c_str(), nullptr));
    EXPECT_EQ(0, access(odd.c_str(), F_OK));
    EXPECT_NE(0, access(dir.file("ran").c_str(), F_OK));
    EXPECT_EQ(-1, UPDTExecv("/bin/false", nullptr));
    unlink(UPDT_MESSAGE_FILE);
    UPDTSetMessage("Please upgrade to Osmar 6.0-7321 first.");
    EXPECT_EQ(readFile(UPDT_MESSAGE_FILE),
              "extramsg=\"Please upgrade to Osmar 6.0-7321 first.\"\n");
}

// ---- version records, gate and analysis ----

namespace {

// Builds a record without touching files, for the gate alone. The version is folded into one
// number, 6.2 giving 602 and 4.99 giving 499. Fields not set here stay zero or empty, among them
// the build phase.
UPDTVersionInfo systemRecord(int major, int minor, int build, const char *product = "") {
    UPDTVersionInfo s = {};
    s.major = major;
    s.minor = minor;
    s.version = major * 100 + minor % 100;
    s.build = build;
    snprintf(s.productversion, sizeof s.productversion, "%s", product);
    return s;
}

// Fixed at 6.2, since the gate's cases vary the build of the patch and leave its version alone.
UPDTPatchVersionInfo patchRecord(int build) {
    UPDTPatchVersionInfo p = {};
    p.major = 6;
    p.minor = 2;
    p.version = 602;
    p.build = build;
    snprintf(p.productversion, sizeof p.productversion, "%s", "6.2");
    return p;
}

}  // namespace

// The rows pair a system with the step it must take first, and sit on the edges: build 5564 is
// sent to 5.2-5565, build 5565 already to 6.0-7321, and 4.99 rolls over to 5.0. An equal build is
// refused with 10 unless the network or the same-build flag is set; an older one, 7399 against
// 7400, is refused even with both.
TEST(VersionGate, Cases) {
    struct Case {
        UPDTVersionInfo sys;
        int patchBuild, network, sameBuild, code;
        const char *message;
    } cases[] = {
        {systemRecord(6, 0, 7300), 7400, 0, 0, 20, "Please upgrade to Osmar 6.0-7321 first."},
        {systemRecord(6, 0, 7300), 7400, 1, 0, 0, nullptr},
        {systemRecord(2, 0, 900), 7400, 0, 0, 20, "Please upgrade to Osmar 2.1 first."},
        {systemRecord(4, 2, 3000), 7400, 0, 0, 20, "Please upgrade to Osmar 4.3 first."},
        {systemRecord(4, 99, 4000), 7400, 0, 0, 20, "Please upgrade to Osmar 5.0 first."},
        {systemRecord(5, 2, 5564), 7400, 0, 0, 20, "Please upgrade to Osmar 5.2-5565 first."},
        {systemRecord(5, 2, 5565), 7400, 0, 0, 20, "Please upgrade to Osmar 6.0-7321 first."},
        {systemRecord(1, 9, 7400), 7500, 0, 0, 13, nullptr},
        {systemRecord(6, 2, 7400), 7400, 0, 0, 10, nullptr},
        {systemRecord(6, 2, 7400), 7400, 1, 0, 0, nullptr},
        {systemRecord(6, 2, 7400), 7400, 0, 1, 0, nullptr},
        {systemRecord(6, 2, 7400), 7399, 1, 1, 10, nullptr},
        {systemRecord(6, 2, 7321), 7400, 0, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        // A row without a message expects an empty read, so the text of the row before has to go
        // first.
        unlink(UPDT_MESSAGE_FILE);
        UPDTPatchVersionInfo patch = patchRecord(c.patchBuild);
        // A value the table never expects: it shows that the gate writes the code on a pass as
        // well, where 0 must come back.
        int err = -5;
        int rc = UPDTCheckVersion(&c.sys, &patch, c.network, c.sameBuild, &err);
        SCOPED_TRACE("system " + std::to_string(c.sys.version) + "-" + std::to_string(c.sys.build));
        EXPECT_EQ(c.code ? -1 : 0, rc);
        EXPECT_EQ(c.code, err);
        EXPECT_EQ(readFile(UPDT_MESSAGE_FILE),
                  c.message ? "extramsg=\"" + std::string(c.message) + "\"\n" : "");
    }
    int err = 0;
    // Null records are refused by the return value; the code is left unchecked here.
    EXPECT_EQ(-1, UPDTCheckVersion(nullptr, nullptr, 0, 0, &err));
}

// The log line names a version by its product version if there is one, "6.2" and 7400 giving
// "6.2.7400". With an empty product version it is put together from major, minor, build phase and
// build: "6.2.3.7400".
TEST(VersionGate, PassIsLogged) {
    unlink(UPDT_UPDATE_LOG);
    UPDTVersionInfo sys = systemRecord(6, 2, 7400, "6.2");
    UPDTPatchVersionInfo patch = patchRecord(7500);
    int err = 0;
    ASSERT_EQ(0, UPDTCheckVersion(&sys, &patch, 0, 0, &err));
    sys = systemRecord(6, 2, 7400);
    sys.buildphase = 3;
    ASSERT_EQ(0, UPDTCheckVersion(&sys, &patch, 0, 0, &err));
    std::string log = readFile(UPDT_UPDATE_LOG);
    EXPECT_NE(log.find("\tUpgrade from version 6.2.7400 to version 6.2.7500\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("\tUpgrade from version 6.2.3.7400 to version 6.2.7500\n"),
              std::string::npos)
        << log;
}

// Takes the two readers through complete records and then through broken ones, each kind of damage
// having its own code. The files are damaged step by step, so the order of the blocks matters.
TEST_F(InPatchDir, Readers) {
    SystemSpec noName;
    noName.osName = false;
    writeSystem(noName);
    UPDTVersionInfo sys = {};
    int err = 0;
    ASSERT_EQ(0, UPDTGetSystemInfo("/", &sys, &err));
    // The name is missing from kestinfo.conf, so this value is the reader's default and not
    // something read.
    EXPECT_STREQ("Osmar", sys.os_name);
    EXPECT_EQ(602, sys.version);
    EXPECT_EQ(7400, sys.build);
    EXPECT_EQ(1, sys.buildphase);
    EXPECT_STREQ("twn1000", sys.unique);

    // The build number is missing, which gives code 6 for a system, whereas an incomplete VERSION
    // of a patch gives 9 further down.
    ASSERT_TRUE(writeFile("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\n"));
    EXPECT_EQ(-1, UPDTGetSystemInfo("/", &sys, &err));
    EXPECT_EQ(6, err);
    // VERSION is still without its build number here, yet the answer is 8 for the missing unique:
    // that lack is reported ahead of the other.
    ASSERT_TRUE(writeFile("/etc.defaults/kestinfo.conf", "os_name=\"Osmar\"\n"));
    EXPECT_EQ(-1, UPDTGetSystemInfo("/", &sys, &err));
    EXPECT_EQ(8, err);

    PatchRecipe recipe;
    recipe.extractsize = 123456;
    build(recipe);
    UPDTPatchVersionInfo patch = {};
    ASSERT_EQ(0, UPDTGetPatchInfo(".", &patch, &err));
    EXPECT_EQ(7400, patch.build);
    EXPECT_EQ(123456, patch.extractsize);
    EXPECT_EQ(1024, patch.packageextractsize);
    // Upper case here, lower case in the system's record: the reader hands the text on as it
    // stands and leaves it to the comparison to ignore case.
    EXPECT_STREQ("TWN1000", patch.unique);

    recipe.emptyVersion = true;
    build(recipe);
    EXPECT_EQ(-1, UPDTGetPatchInfo(".", &patch, &err));
    EXPECT_EQ(7, err);
    // An empty or absent VERSION gives 7; one that can be read but lacks keys gives 9. The
    // relative name works because build() changed into the patch.
    ASSERT_TRUE(writeFile("VERSION", "buildnumber=\"7400\"\n"));
    EXPECT_EQ(-1, UPDTGetPatchInfo(".", &patch, &err));
    EXPECT_EQ(9, err);
    ASSERT_EQ(0, unlink("VERSION"));
    EXPECT_EQ(-1, UPDTGetPatchInfo(".", &patch, &err));
    EXPECT_EQ(7, err);
}

// Analysis and small-update check side by side on the same patches. They part on the equal build,
// refused by the first with 10 and accepted by the second, and on the empty VERSION, 7 against 12.
TEST_F(InPatchDir, AnalysisRefusals) {
    PatchRecipe other;
    other.unique = "TWN2000";
    // Newer than the system, so that the model is the one reason left for the refusal.
    other.build = 7500;
    build(other);
    UPDTPatchVersionInfo patch = {};
    EXPECT_EQ(12, UPDTAnalyzePatch(0, &patch));
    EXPECT_EQ(12, UPDTCheckSmallUpdate());

    PatchRecipe same;
    build(same);
    EXPECT_EQ(10, UPDTAnalyzePatch(0, &patch));
    EXPECT_EQ(0, UPDTCheckSmallUpdate());

    PatchRecipe newer;
    newer.build = 7500;
    build(newer);
    EXPECT_EQ(0, UPDTAnalyzePatch(0, &patch));
    EXPECT_EQ(7500, patch.build);

    // The patch stays the newer one from the block above; now the system is made too old for it,
    // and the gate's code and message come through the analysis.
    SystemSpec old;
    old.major = 6;
    old.minor = 0;
    old.build = 7300;
    writeSystem(old);
    EXPECT_EQ(20, UPDTAnalyzePatch(0, &patch));
    EXPECT_EQ(message(), "extramsg=\"Please upgrade to Osmar 6.0-7321 first.\"\n");

    PatchRecipe empty;
    empty.emptyVersion = true;
    build(empty);
    EXPECT_EQ(7, UPDTAnalyzePatch(0, &patch));
    EXPECT_EQ(12, UPDTCheckSmallUpdate());
}

TEST_F(InPatchDir, SystemPartitionSize) {
    unsigned long long start = 0;
    unsigned int id = 0;
    writePartitions("sda 1 2048 530082 83\nsda 3 1333332 100000 fd\n");
    // The size comes back as the return value, in sectors, start and type through the pointers.
    // The disk may be named with or without "/dev/"; a number not in the table, or 0, gives -1.
    EXPECT_EQ(530082, RCPartitionConfigs(1, "/dev/sda", &start, &id));
    EXPECT_EQ(2048u, start);
    EXPECT_EQ(0x83u, id);
    EXPECT_EQ(100000, RCPartitionConfigs(3, "sda", &start, &id));
    EXPECT_EQ(0xfdu, id);
    EXPECT_EQ(-1, RCPartitionConfigs(2, "sda", &start, &id));
    EXPECT_EQ(-1, RCPartitionConfigs(0, "sda", &start, &id));
    // Resizable: counts as 361431 KB, of which 10240 KB stay spare.
    EXPECT_EQ(1, UPDTIsSystemPartitionResizable(530082));
    // The pair of calls pins the edge: 361431 - 10240 = 351191 KB still fits, one KB more does
    // not.
    EXPECT_EQ(1, UPDTCheckSystemPartitionSize(361431 - 10240));
    EXPECT_EQ(0, UPDTCheckSystemPartitionSize(361431 - 10240 + 1));
    // Partition 3 at sector 1333331: its own 265041 KB.
    writePartitions("sda 1 2048 530082 83\nsda 3 1333331 100000 fd\n");
    // One sector less before partition 3 and the partition no longer counts as resizable. Its
    // 530082 sectors are then taken at half a KB each, 265041 KB, leaving 254801 after the spare.
    EXPECT_EQ(0, UPDTIsSystemPartitionResizable(530082));
    EXPECT_EQ(1, UPDTCheckSystemPartitionSize(265041 - 10240));
    EXPECT_EQ(0, UPDTCheckSystemPartitionSize(265041 - 10240 + 1));
    writePartitions("");
    // With no partition to measure, even a single KB is refused; a failed lookup must not count as
    // room.
    EXPECT_EQ(0, UPDTCheckSystemPartitionSize(1));

    PatchRecipe huge;
    huge.build = 7500;
    // In KB, so 10 GB. The plain disk offers 4194304 / 2 - 10240 = 2086912 KB, which makes the
    // analysis stop with 16 although model and build are in order.
    huge.extractsize = 10LL * 1024 * 1024;
    writePartitions(kPlainDisk);
    build(huge);
    UPDTPatchVersionInfo patch = {};
    EXPECT_EQ(16, UPDTAnalyzePatch(0, &patch));
    EXPECT_EQ(message(),
              "extramsg=\"System volume is insufficient to extract upgrade patch, please backup "
              "all files and restore to factory default.\"\n");
}

// On a unit with RAID the system partition is the array /dev/md0 (64 MB
// here), read whole; the disk's partition table is not consulted.
TEST_F(InPatchDir, RaidSystemPartitionIsTheArray) {
    // Overwrites the "no" that SetUp wrote, and has to come before the first size check: the
    // answer is kept for the life of the process, so this test cannot share a run with those of
    // the plain disk.
    ASSERT_TRUE(writeFile("/etc.defaults/kestinfo.conf",
                          "unique=\"twn1000\"\nos_name=\"Osmar\"\nsupportraid=\"yes\"\n"));
    // An empty table would refuse any size if it were consulted, so a pass below proves that the
    // array was measured.
    writePartitions("");
    EXPECT_EQ(1, UPDTCheckSystemPartitionSize(65536 - 10240));
    EXPECT_EQ(0, UPDTCheckSystemPartitionSize(65536 - 10240 + 1));
    PatchRecipe fits;
    fits.build = 7500;
    // Exactly the limit, 55296 KB; the second patch asks for 55297 and is refused by the analysis
    // just as by the direct check.
    fits.extractsize = 65536 - 10240;
    build(fits);
    UPDTPatchVersionInfo patch = {};
    EXPECT_EQ(0, UPDTAnalyzePatch(0, &patch));
    PatchRecipe over = fits;
    over.extractsize++;
    build(over);
    EXPECT_EQ(16, UPDTAnalyzePatch(0, &patch));
}

// Network install: the gate's step for old systems is skipped and builds up
// to 7277 must find room for the packages on an internal volume.
TEST_F(InPatchDir, NetworkInstallPackageSpace) {
    SystemSpec old;
    old.build = 7000;
    writeSystem(old);
    PatchRecipe recipe;
    // Twice 10240 MB is 20480, and the message names one MB more, 20481. The direct calls follow
    // the same sum: 1024 MB gives 2049, and 1 MB gives 3, which the volume has.
    recipe.packageextractsize = 10LL * 1024 * 1024;  // twice that is needed
    build(recipe);
    UPDTPatchVersionInfo patch = {};
    EXPECT_EQ(16, UPDTAnalyzePatch(1, &patch));
    EXPECT_EQ(message(),
              "extramsg=\"Insufficient capacity for update. Please make sure the volume has at "
              "least 20481.00 MB available.\"\n");
    EXPECT_EQ(-1, CheckPackageSize(1024 * 1024));
    EXPECT_EQ(message(),
              "extramsg=\"Insufficient capacity for update. Please make sure the volume has at "
              "least 2049.00 MB available.\"\n");
    EXPECT_EQ(0, CheckPackageSize(1024));
}

TEST_F(InPatchDir, DiskCheckOfTheSystemOnDisk) {
    // The system on disk: build 7400 on /dev/sda1.
    ASSERT_EQ(0, system("mkdir -p /mnt/sda1 && mount /dev/sda1 /mnt/sda1"));
    writeSystem(SystemSpec{}, "/mnt/sda1");
    ASSERT_EQ(0, system("umount /mnt/sda1"));
    PatchRecipe same;
    build(same);
    // An equal build on the disk is accepted, 7400 against 7400; the older patch below, 7399, is
    // refused with 10. The mount table is read after both, as the refusal leaves by another way.
    EXPECT_EQ(0, UPDTCheckDisk(kPatchDir.c_str()));
    g_updtRunState.networkInstall = 1;
    UPDTPatchVersionInfo patch = {};
    EXPECT_EQ(0, UPDTAnalyzePatch(1, &patch));
    // "/tmpRoot" is given back on every way out.
    EXPECT_EQ(std::string::npos, readFile("/proc/mounts").find(" /tmpRoot "));
    PatchRecipe older;
    older.build = 7399;
    build(older);
    EXPECT_EQ(10, UPDTCheckDisk(kPatchDir.c_str()));
    EXPECT_EQ(std::string::npos, readFile("/proc/mounts").find(" /tmpRoot "));
}

// The migration copy mounts the system partition at "/tmpRoot"; one that is
// already there is taken as it is, not mounted a second time over itself.
TEST_F(InPatchDir, MountRootTakesAnExistingMount) {
    // Counts the mounts instead of just looking for one: a second mount over the first would still
    // look mounted, but would show up here as 2.
    auto mounts = [] {
        std::string all = readFile("/proc/mounts");
        size_t n = 0;
        for (size_t at = all.find(" /tmpRoot "); at != std::string::npos;
             at = all.find(" /tmpRoot ", at + 1))
            n++;
        return n;
    };
    ASSERT_EQ(0u, mounts());
    ASSERT_EQ(0, UPDTMountRoot("/dev/sda1"));
    EXPECT_EQ(1u, mounts());
    // The mark shows that the second call left the first mount and its content in place.
    ASSERT_TRUE(writeFile("/tmpRoot/mark", "first mount"));
    EXPECT_EQ(0, UPDTMountRoot("/dev/sda1"));
    EXPECT_EQ(1u, mounts());
    EXPECT_EQ(readFile("/tmpRoot/mark"), "first mount");
    EXPECT_EQ(0, UPDTUmount("/tmpRoot"));
    EXPECT_EQ(0u, mounts());
    // Another device cannot be mounted in its place.
    EXPECT_NE(0, UPDTMountRoot("/dev/nowhere"));
    EXPECT_EQ(0u, mounts());
}

// ---- the boot partition ----

namespace {

// Writes the checksum list for the files in a directory. The tests use it to make the partition's
// old list and to list a patch again after a file was added.
const std::string kListTool =
    std::string(TIDEWELL_BUILD_DIR) + "/platform/tools/kest-checksum-list";

// These are names as on the partition: the vendor data is "vendor" here but "vender" in a patch.
// The last entry makes seedPartition write a list and is not an image with content of its own.
const char *const kOldImages[] = {"zImage",  "rd.gz",   "vendor",       "grub_cksum.kest",
                                  "updater", "VERSION", "checksum.kest"};

std::string boot(const std::string &name) {
    return std::string(KEST_BOOT_MOUNT_POINT) + "/" + name;
}

// Seeds the partition with images that can be told from the patch's by content, runs the flash,
// then mounts again to compare. The flash and seedPartition mount and unmount by themselves; a
// test has to pair mount() and umount() around its own reads.
class BootFlash : public InPatchDir {
protected:
    // The partition as the running system left it: old images by name, and
    // its list of them when "checksum.kest" is one of the names.
    void seedPartition(const std::vector<std::string> &names) {
        ASSERT_EQ(0, KESTBootPartition2Mount());
        // Leftovers of an earlier test would take up room on the small partition or be mistaken
        // for images; lost+found belongs to the file system and stays.
        ASSERT_EQ(0, system("find " KEST_BOOT_MOUNT_POINT " -mindepth 1 -maxdepth 1 "
                            "! -name lost+found -exec rm -rf {} +"));
        std::string listed;
        bool list = false;
        for (const std::string &name : names) {
            if (name == "checksum.kest") {
                list = true;
                continue;
            }
            ASSERT_TRUE(writeFile(boot(name), imageContent("old", name)));
            listed += " " + name;
        }
        if (list) {
            // Runs after the loop, when the images it has to sum are written, wherever
            // "checksum.kest" stood among the names. Files not named to the tool would be missing
            // from the list.
            ASSERT_EQ(
                0, system((kListTool + " --no-trailer " KEST_BOOT_MOUNT_POINT + listed).c_str()));
        }
        ASSERT_EQ(0, KESTBootPartition2Umount());
    }
    // Returns the updater's code and keeps the rollback request in rollback_. That starts at -1,
    // so a 0 or 1 found afterwards was written by the flash itself.
    int flash() {
        UPDTPatchFile table[UPDT_BOOT_IMAGE_COUNT];
        int count = UPDTBootImageTable(table);
        rollback_ = -1;
        return UPDTFlashBootPartition(table, count, &rollback_);
    }
    void mount() { ASSERT_EQ(0, KESTBootPartition2Mount()); }
    void umount() { ASSERT_EQ(0, KESTBootPartition2Umount()); }
    static std::string patchFile(const std::string &name) {
        return readFile(kPatchDir + "/" + name);
    }
    int rollback_ = -1;
};

}  // namespace

// The whole way of a good flash: old images saved, new ones in place, a new list that verifies.
// "updater" and "VERSION" were seeded, so their absence means removal; "hda1.tgz" stays away
// because emmcBootSupport is 0.
TEST_F(BootFlash, NewImagesInPlaceAndListVerifies) {
    seedPartition({std::begin(kOldImages), std::end(kOldImages)});
    PatchRecipe recipe;
    recipe.build = 7500;
    build(recipe);
    ASSERT_EQ(0, flash());
    EXPECT_EQ(0, rollback_);
    EXPECT_EQ(progress(), "P:80:      ");
    mount();
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.kest"})
        EXPECT_EQ(readFile(boot(name)), patchFile(name)) << name;
    // The vendor data arrives under its partition name.
    EXPECT_EQ(readFile(boot("vendor")), patchFile("vender"));
    for (const char *name : {"vender", "updater", "VERSION", "hda1.tgz"})
        EXPECT_NE(0, access(boot(name).c_str(), F_OK)) << name;
    EXPECT_EQ(0, KESTChecksumListVerify(KEST_BOOT_MOUNT_POINT));
    std::string list = readFile(boot("checksum.kest"));
    EXPECT_NE(list.find(" vendor "), std::string::npos) << list;
    EXPECT_EQ(list.find("vender"), std::string::npos) << list;
    umount();
    // The backup holds the old bytes under the partition's names, so "vendor" and not "vender".
    for (const char *name : {"zImage", "rd.gz", "vendor", "grub_cksum.kest"})
        EXPECT_EQ(readFile("/volume1/kestb@ckup/" + std::string(name)), imageContent("old", name))
            << name;
    // No scratch list is left behind in /tmp.
    EXPECT_NE(0, system("ls -d /tmp/updater.* >/dev/null 2>&1"));
}

// A patch without a kernel must be turned down before anything is written: the old kernel is still
// there, and no rollback is asked for.
TEST_F(BootFlash, MissingKernelStopsAtTheStart) {
    seedPartition({"zImage", "rd.gz"});
    PatchRecipe recipe;
    recipe.build = 7500;
    recipe.omit = {"zImage"};
    build(recipe);
    EXPECT_EQ(19, flash());
    EXPECT_EQ(0, rollback_);
    mount();
    EXPECT_EQ(readFile(boot("zImage")), imageContent("old", "zImage"));
    umount();
}

// With smallUpdate set the images are replaced, but the list must stay byte for byte. It is read
// beforehand, as the flash could otherwise not be told from one that rewrote it.
TEST_F(BootFlash, SmallUpdateLeavesTheListAlone) {
    seedPartition({std::begin(kOldImages), std::end(kOldImages)});
    mount();
    std::string oldList = readFile(boot("checksum.kest"));
    umount();
    PatchRecipe recipe;
    recipe.build = 7500;
    build(recipe);
    g_updtRunState.smallUpdate = 1;
    ASSERT_EQ(0, flash());
    mount();
    EXPECT_EQ(readFile(boot("zImage")), patchFile("zImage"));
    EXPECT_EQ(readFile(boot("checksum.kest")), oldList);
    umount();
}

// The install fails on an image too big for the partition; the restore puts
// every backed-up image back and removes the new ones: the partition matches
// its old list again.
TEST_F(BootFlash, FailedInstallIsRestored) {
    seedPartition({"zImage", "rd.gz", "vendor", "grub_cksum.kest", "checksum.kest"});
    mount();
    std::string oldList = readFile(boot("checksum.kest"));
    umount();
    g_updtRunState.emmcBootSupport = 1;  // the system archive goes to the partition
    PatchRecipe recipe;
    recipe.build = 7500;
    // The partition has 8 MB in its unit, so this 12 MB archive cannot fit. It is copied there
    // only because emmcBootSupport is set above.
    recipe.big["hda1.tgz"] = 12 * 1024 * 1024;
    build(recipe);
    EXPECT_EQ(16, flash());
    // The flash has put the old images back by itself, so nothing is left for its caller to roll
    // back, even though it returns 16.
    EXPECT_EQ(0, rollback_);
    mount();
    for (const char *name : {"zImage", "rd.gz", "vendor", "grub_cksum.kest"})
        EXPECT_EQ(readFile(boot(name)), imageContent("old", name)) << name;
    EXPECT_EQ(readFile(boot("checksum.kest")), oldList);
    for (const char *name : {"hda1.tgz", "updater", "VERSION"})
        EXPECT_NE(0, access(boot(name).c_str(), F_OK)) << name;
    EXPECT_EQ(0, KESTChecksumListVerify(KEST_BOOT_MOUNT_POINT));
    umount();
}

// A partition that does not match its own list (a run killed while it
// wrote) is never backed up; a complete backup of this update is put back
// instead, and never written over.
TEST_F(BootFlash, BackupComesOnlyFromAPartitionThatMatchesItsList) {
    seedPartition({"zImage", "rd.gz", "vendor", "grub_cksum.kest", "checksum.kest"});
    PatchRecipe recipe;
    recipe.build = 7500;
    build(recipe);
    UPDTPatchFile table[UPDT_BOOT_IMAGE_COUNT];
    int count = UPDTBootImageTable(table);
    mount();
    // Calls the steps of the flash one by one: the table must be filled from patch and partition
    // before the backup can use it, and the partition stays mounted throughout.
    ASSERT_EQ(0, KESTBootInitPatch(table, count));
    ASSERT_EQ(0, UPDTBackupBootImages(table, count));
    EXPECT_EQ(readFile("/volume1/kestb@ckup/zImage"), imageContent("old", "zImage"));
    // A mix: one image new, one cut short.
    ASSERT_TRUE(writeFile(boot("zImage"), patchFile("zImage")));
    ASSERT_TRUE(writeFile(boot("rd.gz"), "cut"));
    // Succeeds by working the other way round: the partition fails its list, so the saved images
    // are written back over the mix, and the backup itself keeps the old content.
    ASSERT_EQ(0, UPDTBackupBootImages(table, count));
    for (const char *name : {"zImage", "rd.gz", "vendor"}) {
        EXPECT_EQ(readFile(boot(name)), imageContent("old", name)) << name;
        EXPECT_EQ(readFile("/volume1/kestb@ckup/" + std::string(name)), imageContent("old", name))
            << name;
    }
    // Without a backup to put back, the mix is not kept as one.
    ASSERT_EQ(0, system("rm -rf /volume1/kestb@ckup"));
    ASSERT_TRUE(writeFile(boot("rd.gz"), "cut"));
    ASSERT_EQ(0, UPDTBackupBootImages(table, count));
    // Still a success, but no directory appears. A backup made now would hold the cut rd.gz and
    // could later be restored as if it were the old image.
    EXPECT_NE(0, access("/volume1/kestb@ckup", F_OK));
    umount();
}

TEST_F(BootFlash, RestoreKeepsImagesWithoutBackup) {
    seedPartition({"zImage", "vendor"});
    PatchRecipe recipe;
    build(recipe);
    mount();
    UPDTPatchFile table[UPDT_BOOT_IMAGE_COUNT];
    int count = UPDTBootImageTable(table);
    ASSERT_EQ(0, KESTBootInitPatch(table, count));
    EXPECT_EQ(1, table[2].present);  // "vender" in the patch
    EXPECT_EQ(1, table[2].onPartition);
    // No backup made at all: the old images stay, the new ones go.
    ASSERT_TRUE(writeFile(boot("rd.gz"), "new"));
    EXPECT_EQ(-1, UPDTRestoreBootImages(table, count));
    EXPECT_EQ(readFile(boot("vendor")), imageContent("old", "vendor"));
    EXPECT_EQ(readFile(boot("zImage")), imageContent("old", "zImage"));
    EXPECT_NE(0, access(boot("rd.gz").c_str(), F_OK));
    umount();
}

TEST_F(BootFlash, PatchWithoutVendorData) {
    seedPartition({"zImage", "vendor"});
    PatchRecipe recipe;
    recipe.omit = {"vender"};
    build(recipe);
    mount();
    UPDTPatchFile table[UPDT_BOOT_IMAGE_COUNT];
    int count = UPDTBootImageTable(table);
    ASSERT_EQ(0, KESTBootInitPatch(table, count));
    EXPECT_EQ(0, table[2].present);
    struct stat st;
    ASSERT_EQ(0, stat(boot("vendor").c_str(), &st));
    // For an image missing from the patch the table takes the space the old one occupies on the
    // partition, in whole blocks and not its length: 8 units of 512 are 4096 bytes.
    EXPECT_EQ(st.st_blocks * 512, table[2].size);
    umount();
}

TEST_F(BootFlash, RemoveBootFileAndBootloaderScript) {
    seedPartition({"i211Tools.tgz"});
    EXPECT_EQ(0, UPDTRemoveBootFile("i211Tools.tgz"));
    // A file that is not there counts as removed, so the call can be repeated. The partition is
    // unmounted here: the call brings its own mount.
    EXPECT_EQ(0, UPDTRemoveBootFile("i211-tools.txz"));
    mount();
    EXPECT_NE(0, access(boot("i211Tools.tgz").c_str(), F_OK));
    umount();
    PatchRecipe recipe;
    build(recipe);
    // No script in the patch means nothing to do, which is a success.
    EXPECT_EQ(0, KESTRedBootUpdCheckAndApply());
    // Not named in the patch's list: it never runs.
    ASSERT_TRUE(writeFile(UPDT_BOOTLOADER_SCRIPT, "echo \"$@\" > ran.out\nexit 7\n"));
    EXPECT_EQ(-1, KESTRedBootUpdCheckAndApply());
    EXPECT_NE(0, access("ran.out", F_OK));
    // Listed, it runs (from a copy) in the patch directory; its exit code is its own.
    ASSERT_EQ(0, system((kListTool + " " + kPatchDir).c_str()));
    ASSERT_EQ(0, UPDTVerifyPatchTrust(".", nullptr));
    g_updtRunState.groupUpdate = 1;
    EXPECT_EQ(0, KESTRedBootUpdCheckAndApply());
    EXPECT_EQ(readFile("ran.out"), "-g\n");
}

// The second patch is altered after its list was written, so rd.gz no longer matches its entry;
// one such file is enough to refuse the patch.
TEST_F(InPatchDir, PatchVerification) {
    PatchRecipe recipe;
    build(recipe);
    EXPECT_EQ(0, KESTBootVerifyPatch(kPatchDir.c_str()));
    recipe.changedAfterListing = {"rd.gz"};
    build(recipe);
    EXPECT_EQ(-1, KESTBootVerifyPatch(kPatchDir.c_str()));
}

// A partition whose new images never verify (its checksum program reads
// rd.gz wrong every time): after the fifth try the caller must roll back.
TEST_F(BootFlash, ImageThatNeverVerifiesCallsForRollback) {
    seedPartition({"zImage", "rd.gz", "vendor", "grub_cksum.kest", "checksum.kest"});
    PatchRecipe recipe;
    recipe.build = 7500;
    build(recipe);
    // The wrapper's empty loop leaves the last argument, the file, in "last". For rd.gz on the
    // partition it prints a made-up sum; anything else, such as the patch's own rd.gz, goes to the
    // real program. The text is printf's format, so a percent sign in it would need doubling.
    ASSERT_EQ(0, system("mv /usr/bin/cksum /usr/bin/cksum.real && "
                        "printf '#!/bin/sh\\nfor last; do :; done\\n"
                        "[ \"$last\" = /tmp/bootmnt/rd.gz ] && echo \"1 1 $last\" && exit 0\\n"
                        "exec /usr/bin/cksum.real \"$@\"\\n' > /usr/bin/cksum && "
                        "chmod 755 /usr/bin/cksum"));
    EXPECT_EQ(21, flash());
    // Unlike the failed install, which is restored on the spot, this one is handed to the caller,
    // and progress stays at 60 instead of reaching 80.
    EXPECT_EQ(1, rollback_);
    EXPECT_EQ(progress(), "P:60:      ");
    // The partition is given back for the rollback to mount.
    EXPECT_EQ(std::string::npos, readFile("/proc/mounts").find(" " KEST_BOOT_MOUNT_POINT " "));
    // The checks above are EXPECTs, which do not end the test, so the real program is put back for
    // later tests even when one of them fails.
    EXPECT_EQ(0, system("mv /usr/bin/cksum.real /usr/bin/cksum"));
}
