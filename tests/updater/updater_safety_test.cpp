// What the updater uses is what the patch's list vouches for, it writes only
// where it means to, and an update killed in the middle is finished or undone
// by the next run: hostile patches, names planted by an unprivileged user,
// and kills at an exact byte of the flash (a test build of the program).
#include <ctype.h>

#include <ostream>
#include <string>

#include "program_fixture.h"

using namespace UpdaterTest;

namespace {

const char kTestProgram[] = "tests/updater/kest-test-updater";

// Runs a shell line in the unit as the unprivileged user "nobody".
std::string asNobody(const std::string &line) {
    return "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c " +
           TidewellTest::shellQuote(line);
}

// A script of the patch that leaves a marker when it runs.
const char kManutil[] =
    "printf '#!/bin/sh\\ntouch /tmp/manutil.ran\\n' > updater_manutil\n"
    "chmod 755 updater_manutil\n";

class UpdaterSafety : public UpdaterProgram {
protected:
    bool nothingStaged() { return !ok("ls /volume1/KestUpgrade* >/dev/null 2>&1"); }
    bool mountedAtBootmnt() { return ok("grep -q ' /tmp/bootmnt ' /proc/mounts"); }
    std::string listLine(const std::string &dir, const std::string &name) {
        return sh("grep ' " + name + " ' " + dir + "/checksum.kest");
    }
};

}  // namespace

// Patches whose list vouches for less than they hold: nothing of them runs,
// is flashed or staged, and each refusal says why.
TEST_F(UpdaterSafety, HostilePatchesAreRefusedBeforeAnythingRuns) {
    struct Case {
        const char *what;
        std::string beforeListing;
        std::string afterListing;
        const char *cause;
    } cases[] = {
        {"a listed link runs a script from outside the patch",
         "printf '#!/bin/sh\\ntouch /tmp/manutil.ran\\n' > /tmp/outside.sh && "
         "chmod 755 /tmp/outside.sh && ln -s /tmp/outside.sh updater_manutil\n",
         // The list names the link as a link's entry reads: "0 LENGTH".
         "rm checksum.kest && $B/platform/tools/kest-checksum-list --no-trailer . && "
         "echo \"0 15 updater_manutil 15 0\" >> checksum.kest\n",
         "updater_manutil is listed but not a regular file"},
        {"a line after the trailer names an unlisted script", "",
         std::string(kManutil) + "echo '1 1 updater_manutil 1 1' >> checksum.kest\n",
         "updater_manutil is not named in the checksum list of the patch"},
        {"a vertical tab in a listed name makes an unlisted script look named",
         "echo x > \"$(printf 'updater_manutil\\vx')\"\n", kManutil,
         "does not match its checksum list"},
        {"a package added after listing", "", "echo extra > packages/Extra.kpk\n",
         "is not a file that the checksum list of"},
        {"a device as the BIOS image", "rm -f bios.ROM && mknod bios.ROM c 1 3\n",
         "rm checksum.kest && $B/platform/tools/kest-checksum-list --no-trailer . && "
         "echo \"0 0 bios.ROM 130 1814\" >> checksum.kest\n",
         "bios.ROM is listed but not a regular file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UnitSetup s;
        s.extraPatchFiles = c.beforeListing;
        s.afterListing = c.afterListing;
        ASSERT_NO_FATAL_FAILURE(make("updt-hostile", s));
        std::string before = sh(kBootDigest);
        EXPECT_EQ(21, updater("")) << log();
        EXPECT_EQ(progress().substr(0, 6), "A:-21:");
        EXPECT_FALSE(ok("test -e /tmp/manutil.ran"));
        EXPECT_EQ(sh(kBootDigest), before);
        EXPECT_TRUE(nothingStaged());
        EXPECT_NE(log().find(c.cause), std::string::npos) << log();
    }
}

// A file swapped after the check (here by the patch's own script, which runs
// between the check and the flash) is never used: the swapped image is not
// flashed, the swapped archive not staged.
TEST_F(UpdaterSafety, FileSwappedAfterTheCheckIsNotUsed) {
    struct Case {
        const char *file;
        int code;
        const char *progress;
    } cases[] = {{"zImage", 16, "P:-16:"}, {"hda1.tgz", 26, "C:-26:"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        UnitSetup s;
        s.extraPatchFiles = std::string("printf '#!/bin/sh\\necho swapped > ") + kPatch +
                            "/.swap && mv " + kPatch + "/.swap " + kPatch + "/" + c.file +
                            "\\n' > updater_manutil\nchmod 755 updater_manutil\n"
                            // More than the volume holds decompressed: the archive is moved.
                            "sed -i 's/^extractsize=.*/extractsize=\"1000000\"/' VERSION\n";
        ASSERT_NO_FATAL_FAILURE(make("updt-swap", s));
        std::string before = sh(kBootDigest);
        EXPECT_EQ(c.code, updater("")) << log();
        EXPECT_EQ(progress().substr(0, 6), c.progress);
        EXPECT_EQ(sh(kBootDigest), before);
        EXPECT_TRUE(nothingStaged());
        EXPECT_FALSE(ok("grep -rqs swapped /volume1/KestUpgrade* /volume1/checksum.kest"));
        EXPECT_NE(log().find(std::string(c.file) + " is not the file that was checked"),
                  std::string::npos)
            << log();
    }
}

// A list that names a staged place outside the staged names ("packages/..")
// never makes a run move a file of the volume into the patch.
TEST_F(UpdaterSafety, ListNamingAPlaceOutsideTheStagingMovesNothing) {
    UnitSetup s;
    s.afterListing =
        "rm checksum.kest && $B/platform/tools/kest-checksum-list --no-trailer . && "
        "echo '1 5 packages/../victim 5 1' >> checksum.kest\n"
        "echo kept > /volume1/victim && mkdir /volume1/KestUpgradePackages\n";
    ASSERT_NO_FATAL_FAILURE(make("updt-victim", s));
    EXPECT_EQ(21, updater("")) << log();
    EXPECT_EQ(sh("cat /volume1/victim"), "kept\n");
    EXPECT_FALSE(ok("test -e " + kPatch + "/victim"));
}

// A write that lands on a patch file while it is checked (here by the
// checksum program itself, once it has summed the patch's zImage) makes the
// check fail: the file is neither flashed nor counted as checked.
TEST_F(UpdaterSafety, FileWrittenWhileCheckedIsNotUsed) {
    ASSERT_NO_FATAL_FAILURE(make("updt-written"));
    std::string before = sh(kBootDigest);
    ASSERT_TRUE(
        ok("mv /usr/bin/cksum /usr/bin/cksum.real && cat > /usr/bin/cksum <<'EOF'\n"
           "#!/bin/sh\n"
           "for last; do :; done\n"
           "words=$(/usr/bin/cksum.real \"$@\") || exit 1\n"
           "case \"$(readlink \"$last\")\" in */upd@te/zImage)\n"
           "  [ -e /tmp/written ] || { touch /tmp/written; echo tail >> \"$last\"; };;\n"
           "esac\n"
           "echo \"$words\"\n"
           "EOF\n"
           "chmod 755 /usr/bin/cksum"));
    EXPECT_EQ(21, updater("")) << log();
    EXPECT_TRUE(ok("test -e /tmp/written"));
    EXPECT_EQ(progress().substr(0, 6), "A:-21:");
    EXPECT_EQ(sh(kBootDigest), before);
    EXPECT_NE(log().find("upd@te/zImage does not match its list entry"), std::string::npos)
        << log();
}

// The archive staged as shipped carries the very line its list vouched for.
TEST_F(UpdaterSafety, StagedArchiveCarriesTheListedChecksum) {
    UnitSetup s;
    s.extraPatchFiles = "sed -i 's/^extractsize=.*/extractsize=\"1000000\"/' VERSION\n";
    ASSERT_NO_FATAL_FAILURE(make("updt-staged-line", s));
    std::string listed = listLine(kPatch, "hda1.tgz");
    ASSERT_FALSE(listed.empty());
    ASSERT_EQ(0, updater("")) << log();
    std::string expected = listed;
    expected.replace(expected.find(" hda1.tgz "), 10, " KestUpgrade.tar.gz ");
    EXPECT_EQ(sh("cat /volume1/checksum.kest"), expected);
}

// A mount point that an unprivileged user made first, as a file or as a
// link to a directory of root's, gives way to root's own directory: the
// update goes on and nothing lands where the link pointed.
TEST_F(UpdaterSafety, PlantedMountPointGivesWayToRootsOwn) {
    for (const char *plant : {"echo x > /tmp/bootmnt", "ln -s /etc/bootmnt-victim /tmp/bootmnt"}) {
        SCOPED_TRACE(plant);
        ASSERT_NO_FATAL_FAILURE(make("updt-bootmnt"));
        ASSERT_TRUE(
            ok("mkdir -m 0700 /etc/bootmnt-victim && echo secret > /etc/bootmnt-victim/keep && "
               "chmod 0600 /etc/bootmnt-victim/keep"));
        ASSERT_TRUE(ok(asNobody(plant)));
        ASSERT_EQ(0, updater("")) << log();
        EXPECT_EQ(progress().substr(0, 5), "R:0: ");
        EXPECT_TRUE(bootHoldsThePatchs("zImage"));
        EXPECT_EQ(sh("ls -A /etc/bootmnt-victim"), "keep\n");
        EXPECT_EQ(sh("cat /etc/bootmnt-victim/keep"), "secret\n");
        EXPECT_EQ(sh("stat -c '%F %u %a' /tmp/bootmnt"), "directory 0 755\n");
        EXPECT_FALSE(mountedAtBootmnt());
        EXPECT_NE(log().find("/tmp/bootmnt is not root's own directory"), std::string::npos);
    }
}

// Killed while it copies the boot images (one new, one cut short, the rest
// old, still mounted): a rerun puts the old images back from the backup
// before it writes; killed again after that backup step, the backup still
// holds the old images; the next run ends with the new ones, and the killed
// runs' scratch directories are gone.
TEST_F(UpdaterSafety, KillDuringTheImageCopyThenReruns) {
    UnitSetup s;
    s.program = kTestProgram;
    s.extraPatchFiles = kManutil;  // a script to run: the run has a scratch directory
    ASSERT_NO_FATAL_FAILURE(make("updt-kill", s));
    std::string old = sh(kBootDigest);
    ASSERT_TRUE(ok("echo '/tmp/bootmnt/rd.gz 1000' > /run/updater-kill-point"));
    EXPECT_EQ(128 + 9, updater("")) << log();
    EXPECT_TRUE(mountedAtBootmnt());
    EXPECT_TRUE(ok("cmp /tmp/bootmnt/zImage " + kPatch + "/zImage"));
    EXPECT_EQ(sh("stat -c %s /tmp/bootmnt/rd.gz"), "1000\n");
    EXPECT_EQ(sh("cat /tmp/bootmnt/vendor"), "old-vendor\n");
    EXPECT_TRUE(ok("ls -d /tmp/updater.* >/dev/null 2>&1"));

    // Past the old vendor data that the rerun puts back first: a kill in its install.
    ASSERT_TRUE(ok("echo '/tmp/bootmnt/vendor 2000' > /run/updater-kill-point"));
    EXPECT_EQ(128 + 9, updater("")) << log();
    EXPECT_NE(log().find("the images of /volume1/kestb@ckup are put back"), std::string::npos);
    for (const char *name : {"zImage", "rd.gz", "vendor", "grub_cksum.kest"})
        EXPECT_EQ(sh(std::string("cat /volume1/kestb@ckup/") + name),
                  std::string("old-") + name + "\n")
            << name;

    ASSERT_EQ(0, updater("")) << log();
    EXPECT_EQ(progress().substr(0, 5), "R:0: ");
    EXPECT_FALSE(mountedAtBootmnt());
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.kest"})
        EXPECT_TRUE(bootHoldsThePatchs(name)) << name;
    EXPECT_TRUE(ok("mount -o ro /dev/kestboot2 /tmp/look && cmp /tmp/look/vendor " + kPatch +
                   "/vender; r=$?; umount /tmp/look; exit $r"));
    EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
    EXPECT_FALSE(ok("ls -d /tmp/updater.* >/dev/null 2>&1"));
    EXPECT_NE(log().find("left by a run that was killed is removed"), std::string::npos);
    EXPECT_NE(old, sh(kBootDigest));
}

// After a kill mid-copy, a rerun whose new images never verify ends with
// the old ones: the rollback restores what the backup kept.
TEST_F(UpdaterSafety, RerunThatNeverVerifiesEndsWithTheOldImages) {
    UnitSetup s;
    s.program = kTestProgram;
    s.unlistedOnBoot = kUnlistedOnBoot;
    ASSERT_NO_FATAL_FAILURE(make("updt-kill-rollback", s));
    std::string old = sh(kBootDigest);
    ASSERT_TRUE(ok("echo '/tmp/bootmnt/zImage 100' > /run/updater-kill-point"));
    EXPECT_EQ(128 + 9, updater("")) << log();
    ASSERT_TRUE(ok(flakyReads("zImage", 5)));
    EXPECT_EQ(21, updater("")) << log();
    EXPECT_EQ(progress().substr(0, 6), "P:-21:");
    EXPECT_EQ(sh(kBootDigest), old);
    EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
}

// The rollback uses a backed-up file only as the backup recorded it and as
// root's own that no one else can write: one changed during the verify wait
// (written by nobody once others may write it, rewritten in place, listed or
// not, or just given to nobody) is never put on the partition; the rollback
// says why and that it could not put the partition back, keeps the backup,
// and the next run, with reads sound again, ends with the new set.
TEST_F(UpdaterSafety, RollbackPutsBackOnlyWhatTheBackupRecorded) {
    const char notRecorded[] = "is not the file the backup recorded";
    const char notRoots[] = "is not a file of root's own that no one else can write";
    struct Case {
        const char *what;
        std::string hand;
        const char *cause;
    } cases[] = {
        {"nobody writes it",
         "chmod 666 rd.gz\n" + asNobody("echo evil-bytes > /volume1/kestb@ckup/rd.gz") + "\n",
         notRoots},
        {"rewritten in place", "echo evil-bytes > rd.gz\n", notRecorded},
        {"unlisted, rewritten in place", "echo evil-bytes > updater\n", notRecorded},
        {"given to nobody", "chown nobody rd.gz && chmod 666 rd.gz\n", notRoots},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UnitSetup s;
        s.program = kTestProgram;
        s.unlistedOnBoot = kUnlistedOnBoot;
        ASSERT_NO_FATAL_FAILURE(make("updt-restore-check", s));
        ASSERT_TRUE(
            ok("cat > /run/updater-wait-hook <<'EOF'\n#!/bin/sh\n"
               "rm -f /run/updater-wait-hook\ncd /volume1/kestb@ckup\n" +
               c.hand + "EOF\nchmod 755 /run/updater-wait-hook"));
        ASSERT_TRUE(ok(flakyReads("zImage", 99)));
        EXPECT_EQ(21, updater("")) << log();
        EXPECT_EQ(progress().substr(0, 6), "P:-21:");
        EXPECT_FALSE(ok("test -e /run/updater-wait-hook")) << "the wait was never reached";
        EXPECT_TRUE(
            ok("mkdir -p /tmp/look && mount -o ro /dev/kestboot2 /tmp/look && "
               "! grep -rq evil-bytes /tmp/look; r=$?; umount /tmp/look; exit $r"));
        std::string l = log();
        EXPECT_NE(l.find(c.cause), std::string::npos) << l;
        EXPECT_NE(l.find("the boot partition could not be put back"), std::string::npos);
        EXPECT_NE(l.find("fail to rollback flash (restore)"), std::string::npos);
        EXPECT_TRUE(ok("test -d /volume1/kestb@ckup"));

        ASSERT_TRUE(ok("mv /usr/bin/cksum.real /usr/bin/cksum"));
        ASSERT_EQ(0, updater("")) << log();
        for (const char *name : {"zImage", "rd.gz", "grub_cksum.kest"})
            EXPECT_TRUE(bootHoldsThePatchs(name)) << name;
        EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
    }
}

// With /tmp filled by nobody, the progress record cannot be written: the
// update says so and still ends as it would (its result is not the record's).
TEST_F(UpdaterSafety, ProgressThatCannotBeWrittenIsSaidNotFailed) {
    ASSERT_NO_FATAL_FAILURE(make("updt-tmp-full"));
    ASSERT_TRUE(
        ok("rm -f /tmp/update.progress && mount -o remount,size=32m /tmp && "
           "mkdir -m 1777 /tmp/fill && { " +
           asNobody("dd if=/dev/zero of=/tmp/fill/big bs=1M 2>/dev/null") + "; true; }"));
    ASSERT_FALSE(ok("dd if=/dev/zero of=/tmp/fill/more bs=4k count=1 2>/dev/null"));
    EXPECT_EQ(0, updater("")) << log();
    EXPECT_NE(log().find("fail to write the progress [R:0:"), std::string::npos) << log();
    EXPECT_TRUE(bootHoldsThePatchs("zImage"));
}

// The partition goes away during the wait before its verification: the
// rollback runs as for a failed verification (here it cannot mount either,
// so the backup stays), and a rerun with the partition back ends the update.
TEST_F(UpdaterSafety, PartitionGoneDuringTheVerifyWait) {
    UnitSetup s;
    s.program = kTestProgram;
    ASSERT_NO_FATAL_FAILURE(make("updt-gone", s));
    ASSERT_TRUE(
        ok("printf '#!/bin/sh\\nrm -f /run/updater-wait-hook\\n"
           "mv /dev/kestboot2 /dev/kestboot2.gone\\n' > /run/updater-wait-hook && "
           "chmod 755 /run/updater-wait-hook"));
    EXPECT_EQ(21, updater("")) << log();
    EXPECT_EQ(progress().substr(0, 6), "P:-21:");
    EXPECT_NE(log().find("fail to rollback flash (mount)"), std::string::npos) << log();
    EXPECT_TRUE(ok("test -f /volume1/kestb@ckup/zImage"));
    ASSERT_TRUE(ok("mv /dev/kestboot2.gone /dev/kestboot2"));
    ASSERT_EQ(0, updater("")) << log();
    EXPECT_TRUE(bootHoldsThePatchs("zImage"));
    EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
}

namespace {

// Every file the staging moves out of the patch: the archive (moved, the
// volume holding too little to decompress it), the packages, both archives
// and the SAS tool.
const char kStagedExtras[] =
    "sed -i 's/^extractsize=.*/extractsize=\"1000000\"/' VERSION\n"
    "echo indexdb > indexdb.txz && echo hdpack > kesthdpack_img.txz\n"
    "echo tool > sas_fw_upgrade_tool && chmod 755 sas_fw_upgrade_tool\n";

// The patch's files that the staging moves, in the order of their staged names.
const char kPatchSums[] =
    "cd /volume1/upd@te && cat hda1.tgz packages/Sample.kpk indexdb.txz kesthdpack_img.txz "
    "sas_fw_upgrade_tool | md5sum";
const char kStagedSums[] =
    "cd /volume1 && cat KestUpgrade.tar.gz KestUpgradePackages/Sample.kpk KestUpgradeIndexdb.txz "
    "KestUpgradeKesthdpackImg.txz sas_fw_upgrade_tool | md5sum";

// A kill right after one step of the staging: whether something was out of
// the patch at the kill, and whether the patch lies on a file system of its
// own (what the staging moves is copied across).
struct StagingKill {
    const char *step;
    bool movedBeforeKill;
    bool patchApart;
};

void PrintTo(const StagingKill &kill, std::ostream *out) {
    *out << "a kill after " << kill.step << (kill.patchApart ? ", the patch apart" : "");
}

// Each kill of the table below is a test of its own: a whole update killed
// and run again, in a unit of its own.
class UpdaterStagingKill : public UpdaterSafety, public ::testing::WithParamInterface<StagingKill> {
protected:
    // A unit whose update the test program runs, killed right after the
    // staging step step: the flash is done, the staging half way.
    // With patchApart, the patch lies on a file system of its own: what the
    // staging moves is copied across.
    void killAfter(const std::string &tag, const std::string &step, const std::string &args = "",
                   bool patchApart = false) {
        UnitSetup s;
        s.program = kTestProgram;
        s.extraPatchFiles = kStagedExtras;
        s.unlistedOnBoot = kUnlistedOnBoot;
        ASSERT_NO_FATAL_FAILURE(make(tag, s));
        if (patchApart) {
            ASSERT_TRUE(ok("set -e; cp -a " + kPatch + " /tmp/patch && mount -t tmpfs tmpfs " +
                           kPatch + " && cp -a /tmp/patch/. " + kPatch));
        }
        old_ = sh(kBootDigest);
        patchSums_ = sh(kPatchSums);
        listedArchive_ = listLine(kPatch, "hda1.tgz");
        ASSERT_TRUE(ok("echo " + step + " > /run/updater-kill-step"));
        ASSERT_EQ(128 + 9, updater(args)) << log();
        ASSERT_FALSE(ok("test -e /run/updater-kill-step")) << "the step was never reached";
        ASSERT_TRUE(ok("test -d /volume1/kestb@ckup"));
    }
    std::string old_, patchSums_, listedArchive_;
};

}  // namespace

// Killed right after any step of the staging, a plain rerun finishes this
// very update: what the killed run moved goes back into the patch, is
// checked there and staged again, and the run ends with the new set and
// says so; the old set's backup is gone.
TEST_P(UpdaterStagingKill, PlainRerunAfterAKillAtEachStepEndsWithTheNewSet) {
    const StagingKill &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(killAfter("updt-stage-kill", c.step, "", c.patchApart));
    ASSERT_EQ(0, updater("")) << log();
    EXPECT_EQ(progress().substr(0, 5), "R:0: ");
    EXPECT_EQ(c.movedBeforeKill, log().find("is put back as") != std::string::npos) << log();
    for (const char *name : {"zImage", "rd.gz", "grub_cksum.kest"})
        EXPECT_TRUE(bootHoldsThePatchs(name)) << name;
    EXPECT_EQ(sh(kStagedSums), patchSums_);
    std::string expected = listedArchive_;
    expected.replace(expected.find(" hda1.tgz "), 10, " KestUpgrade.tar.gz ");
    EXPECT_EQ(sh("cat /volume1/checksum.kest"), expected);
    EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
    EXPECT_FALSE(mountedAtBootmnt());
    EXPECT_NE(sh("cat /var/log/kestupdate.log").find("Congratulations!!"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Step, UpdaterStagingKill,
                         ::testing::Values(StagingKill{"migration", false, false},
                                           StagingKill{"KestUpgrade.tar.gz", true, false},
                                           StagingKill{"checksum.kest", true, false},
                                           StagingKill{"packages", true, false},
                                           StagingKill{"indexdb.txz", true, false},
                                           StagingKill{"kesthdpack_img.txz", true, false},
                                           StagingKill{"sas_fw_upgrade_tool", true, false},
                                           StagingKill{"packages", true, true}),
                         [](const ::testing::TestParamInfo<StagingKill> &info) {
                             std::string name = info.param.step;
                             for (char &ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name + (info.param.patchApart ? "_patch_apart" : "");
                         });

// What a run put back into the patch is named for what left it there: a
// killed run's staging, or that of an earlier run of the same update that
// finished (a rerun then moves it back to check the patch whole).
TEST_F(UpdaterStagingKill, PutBackSaysWhetherTheEarlierRunFinished) {
    ASSERT_NO_FATAL_FAILURE(killAfter("updt-stage-said", "packages"));
    const char unfinished[] = "staged by an update that did not finish, is put back";
    const char finished[] = "staged by an earlier run of this update that finished";
    ASSERT_EQ(0, updater("")) << log();
    std::string first = log();
    EXPECT_NE(first.find(unfinished), std::string::npos) << first;
    EXPECT_EQ(first.find(finished), std::string::npos);
    ASSERT_EQ(0, updater("")) << log();
    std::string rerun = log().substr(first.size());
    EXPECT_NE(rerun.find(finished), std::string::npos) << rerun;
    EXPECT_EQ(rerun.find(unfinished), std::string::npos);
    EXPECT_EQ(sh(kStagedSums), patchSums_);
}

// Killed once the archive was decompressed, before its checksum line: the
// rerun decompresses it afresh and writes the line of the whole output.
TEST_F(UpdaterStagingKill, RerunAfterAKillPastTheDecompressionEndsWithTheNewSet) {
    ASSERT_NO_FATAL_FAILURE(killAfter("updt-stage-xz", "KestUpgrade.tar", "-x"));
    ASSERT_TRUE(ok("echo stale >> /volume1/KestUpgrade.tar"));
    ASSERT_EQ(0, updater("-x")) << log();
    EXPECT_EQ(progress().substr(0, 5), "R:0: ");
    EXPECT_TRUE(bootHoldsThePatchs("zImage"));
    EXPECT_TRUE(ok("xz -dc " + kPatch + "/hda1.tgz | cmp - /volume1/KestUpgrade.tar"));
    EXPECT_TRUE(
        ok("cd /volume1 && grep ' KestUpgrade.tar ' checksum.kest && "
           "[ \"$(cksum -o 3 KestUpgrade.tar)\" = \"$(cut -d' ' -f1-3 checksum.kest)\" ]"))
        << sh("cat /volume1/checksum.kest; cd /volume1; cksum -o 3 KestUpgrade.tar");
    EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
}

// A rerun that cannot go on (a package the killed run staged changed since)
// refuses, and first puts the old set back, byte for byte, files outside
// the partition's list included, removes what was staged, and says so.
TEST_F(UpdaterStagingKill, RerunThatCannotGoOnPutsTheOldSetBack) {
    ASSERT_NO_FATAL_FAILURE(killAfter("updt-stage-undo", "packages"));
    ASSERT_NE(old_, sh(kBootDigest));
    ASSERT_TRUE(ok("echo changed >> /volume1/KestUpgradePackages/Sample.kpk"));
    EXPECT_EQ(21, updater("")) << log();
    EXPECT_EQ(progress().substr(0, 6), "A:-21:");
    EXPECT_EQ(sh(kBootDigest), old_);
    EXPECT_TRUE(nothingStaged());
    EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
    EXPECT_FALSE(mountedAtBootmnt());
    const char said[] = "the boot partition holds the old images again";
    EXPECT_NE(log().find(said), std::string::npos) << log();
    EXPECT_NE(sh("cat /var/log/kestupdate.log").find(said), std::string::npos);
    // Nothing is left to undo: the next refusal changes nothing.
    EXPECT_EQ(21, updater("")) << log();
    EXPECT_EQ(sh(kBootDigest), old_);
}

// A backup directory on the volume that root did not make alone (another
// user's, or root's but writable by others) is never used: a failed BIOS
// step rolls back to the images the partition held, not to the planted ones.
TEST_F(UpdaterSafety, PlantedBackupDirectoryIsNotTrusted) {
    struct Case {
        const char *what;
        const char *hand;
    } cases[] = {
        {"another user's", "chown -R nobody:nogroup /volume1/kestb@ckup"},
        {"root's, others may write", "chmod 0777 /volume1/kestb@ckup"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        UnitSetup s;
        s.unlistedOnBoot = kUnlistedOnBoot;
        ASSERT_NO_FATAL_FAILURE(make("updt-planted-backup", s));
        std::string old = sh(kBootDigest);
        // A whole backup for this patch's build, holding images of its own.
        ASSERT_TRUE(
            ok("set -e; mkdir /volume1/kestb@ckup && cd /volume1/kestb@ckup && "
               "for n in zImage rd.gz vendor grub_cksum.kest; do echo planted-$n > $n; done && "
               "echo 'buildnumber=\"7500\"' > .for_build && " +
               kBuild + "/platform/tools/kest-checksum-list /volume1/kestb@ckup && " + c.hand));
        ASSERT_TRUE(ok("rm -f /proc/sys/kernel/kest_hw_version"));  // the BIOS step fails
        EXPECT_EQ(21, updater("")) << log();
        EXPECT_EQ(sh(kBootDigest), old);
        EXPECT_NE(log().find("kestb@ckup is not a directory of root's own"), std::string::npos)
            << log();
        EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
    }
}
