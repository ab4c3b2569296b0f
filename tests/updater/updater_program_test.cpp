// The updater program run as the update front end runs it: from the patch
// directory on the volume of a unit, with the boot, factory and system
// partitions as images, the board stand-in and the unit's checksum program.
#include <string.h>

#include <string>

#include "program_fixture.h"

using namespace UpdaterTest;

TEST_F(UpdaterProgram, WholeUpdateStagesEverything) {
    UnitSetup s;
    // A fixture script of the patch leaves a marker with its arguments.
    s.extraPatchFiles =
        "printf '#!/bin/sh\\necho \"$@\" > /tmp/manutil.ran\\n' > updater_manutil\n"
        "chmod 755 updater_manutil\n"
        // More than the volume holds decompressed: the archive is moved.
        "sed -i 's/^extractsize=.*/extractsize=\"1000000\"/' VERSION\n";
    ASSERT_NO_FATAL_FAILURE(make("updt-whole", s));
    ASSERT_EQ(0, updater("")) << log();
    EXPECT_EQ(progress().substr(0, 5), "R:0: ");
    EXPECT_EQ(sh("cat /tmp/manutil.ran"), kPatch + " /volume1\n");
    // The boot partition holds the new images and a list that verifies.
    EXPECT_TRUE(
        ok("mkdir -p /tmp/look && mount -o ro /dev/kestboot2 /tmp/look && "
           "cmp /tmp/look/zImage " +
           kPatch +
           "/zImage && "
           "cmp /tmp/look/rd.gz " +
           kPatch + "/rd.gz; r=$?; umount /tmp/look; exit $r"));
    // The system archive is staged as shipped, with its checksum line.
    EXPECT_TRUE(ok("test -f /volume1/KestUpgrade.tar.gz && test ! -e " + kPatch + "/hda1.tgz"));
    EXPECT_TRUE(ok("grep -q ' KestUpgrade.tar.gz ' /volume1/checksum.kest"));
    EXPECT_TRUE(ok("test -f /volume1/KestUpgradePackages/Sample.kpk"));
    EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
    // The migration copy on the system partition passes the recover-patch check.
    EXPECT_TRUE(
        ok("mkdir -p /tmp/sys && mount /dev/sda1 /tmp/sys && test -f /tmp/sys/.kest/patch/VERSION "
           "&& test ! -e /tmp/sys/.kest/patch/hda1.tgz"));
    EXPECT_EQ(0, updater("-a /tmp/sys")) << log();
    EXPECT_TRUE(ok("umount /tmp/sys"));
    EXPECT_FALSE(ok("grep -qE ' /tmp/bootmnt | /tmpRoot ' /proc/mounts"));
    // The run's scratch directory (the script ran from it) is gone.
    EXPECT_FALSE(ok("ls -d /tmp/updater.* >/dev/null 2>&1"));
    std::string updateLog = sh("cat /var/log/kestupdate.log");
    EXPECT_NE(updateLog.find("Start of the update..."), std::string::npos) << updateLog;
    EXPECT_NE(updateLog.find("Congratulations!! The update has been completed!!"),
              std::string::npos);
    EXPECT_NE(log().find("updater.c:"), std::string::npos);
    EXPECT_NE(sh("file " + kBuild + "/updater/updater").find("statically linked"),
              std::string::npos);
}

TEST_F(UpdaterProgram, DecompressedArchiveEqualsTheStream) {
    ASSERT_NO_FATAL_FAILURE(make("updt-xz"));
    ASSERT_EQ(0, updater("-x -s")) << log();
    EXPECT_EQ(progress().substr(0, 5), "S:0: ");
    EXPECT_TRUE(
        ok("cd /volume1 && grep -q ' KestUpgrade.tar ' checksum.kest && "
           "test ! -e KestUpgrade.tar.gz"));
    // The patch keeps its archive when it is decompressed.
    EXPECT_TRUE(ok("/usr/bin/xz -cd " + kPatch + "/hda1.tgz | cmp - /volume1/KestUpgrade.tar"));
}

TEST_F(UpdaterProgram, FileChangedAfterListingIsRefusedBeforeAnythingRuns) {
    for (const char *changed : {"zImage", "updater_manutil"}) {
        UnitSetup s;
        s.extraPatchFiles =
            "printf '#!/bin/sh\\ntouch /tmp/manutil.ran\\n' > updater_manutil\n"
            "chmod 755 updater_manutil\n";
        s.afterListing = std::string("echo changed >> ") + changed + "\n";
        ASSERT_NO_FATAL_FAILURE(make(std::string("updt-trust"), s));
        std::string before = sh(kBootDigest);
        EXPECT_EQ(21, updater("")) << changed << log();
        EXPECT_EQ(progress().substr(0, 6), "A:-21:") << changed;
        EXPECT_FALSE(ok("test -e /tmp/manutil.ran")) << changed;
        EXPECT_EQ(sh(kBootDigest), before) << changed;
        EXPECT_FALSE(ok("test -e /volume1/KestUpgrade.tar.gz")) << changed;
    }
}

TEST_F(UpdaterProgram, UnlistedScriptIsRefused) {
    UnitSetup s;
    s.afterListing =
        "printf '#!/bin/sh\\ntouch /tmp/manutil.ran\\n' > updater_manutil\n"
        "chmod 755 updater_manutil\n";
    ASSERT_NO_FATAL_FAILURE(make("updt-unlisted", s));
    EXPECT_EQ(21, updater(""));
    EXPECT_FALSE(ok("test -e /tmp/manutil.ran"));
}

TEST_F(UpdaterProgram, RefusalsOfTheAnalysisLeaveTheBootPartitionAlone) {
    struct Case {
        const char *tag;
        int systemBuild;
        const char *patchArgs;
        int code;
    };
    // Another model, an equal build.
    for (const Case &c : {Case{"updt-model", 7400, "--build 7500 --unique TWN2000", 12},
                          Case{"updt-equal", 7500, "--build 7500", 10}}) {
        UnitSetup s;
        s.systemBuild = c.systemBuild;
        s.patchArgs = c.patchArgs;
        ASSERT_NO_FATAL_FAILURE(make(c.tag, s));
        std::string before = sh(kBootDigest);
        EXPECT_EQ(c.code, updater("")) << c.tag << log();
        std::string record = "A:-" + std::to_string(c.code) + ":";
        EXPECT_EQ(progress().substr(0, record.size()), record) << c.tag;
        EXPECT_EQ(sh(kBootDigest), before) << c.tag;
    }
}

// The rollback puts back every file the partition held, its list's and the
// others that the install removed, byte for byte.
TEST_F(UpdaterProgram, BiosFailureAfterGoodFlashRollsBack) {
    UnitSetup s;
    s.extraPatchFiles = "echo bios > bios.ROM\n";
    s.unlistedOnBoot = kUnlistedOnBoot;
    ASSERT_NO_FATAL_FAILURE(make("updt-bios-fail", s));
    std::string before = sh(kBootDigest);
    ASSERT_NE(before.find(" VERSION\n"), std::string::npos) << before;
    ASSERT_TRUE(ok("rm -f /proc/sys/kernel/kest_hw_version"));
    EXPECT_EQ(21, updater("")) << log();
    EXPECT_EQ(progress().substr(0, 6), "P:-21:");
    EXPECT_EQ(sh(kBootDigest), before);
    EXPECT_FALSE(ok("test -e /volume1/KestUpgrade.tar.gz || test -e /volume1/KestUpgradePackages"));
    EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
    EXPECT_NE(log().find("fail to upgrade BIOS"), std::string::npos);
}

TEST_F(UpdaterProgram, StagingFailureWithoutFlashLeavesTheBootPartition) {
    UnitSetup s;
    // Not an xz stream: decompression fails.
    s.patchArgs = "--build 7500 --big hda1.tgz=5000";
    s.extraPatchFiles = "touch noflashupdate\n";
    ASSERT_NO_FATAL_FAILURE(make("updt-noflash", s));
    std::string before = sh(kBootDigest);
    EXPECT_EQ(26, updater("-x")) << log();
    EXPECT_EQ(progress().substr(0, 6), "C:-26:");
    EXPECT_EQ(sh(kBootDigest), before);
    EXPECT_FALSE(ok("test -e /volume1/KestUpgrade.tar"));
}

TEST_F(UpdaterProgram, UnknownOptionAndHelp) {
    ASSERT_NO_FATAL_FAILURE(make("updt-options"));
    EXPECT_EQ(255, updater("-z"));
    EXPECT_EQ(progress().substr(0, 6), "A:-21:");
    EXPECT_NE(log().find("updater: invalid option [z]"), std::string::npos);
    EXPECT_EQ(255, updater("-k middle"));
    EXPECT_EQ(0, updater("-h"));
    EXPECT_NE(sh(kPatch + "/updater -h").find(" -b: update bios."), std::string::npos);
}

TEST_F(UpdaterProgram, FactoryLoaderAtBuild5600) {
    UnitSetup s;
    s.systemBuild = 5600;
    s.extraPatchFiles =
        "echo loader > KestBootLoader.efi\nprintf 'GRUB_VERSION=\"4\"\\n' > GRUB_VER\n";
    ASSERT_NO_FATAL_FAILURE(make("updt-factory", s));
    ASSERT_TRUE(
        ok("mkdir -p /tmp/f && mount /dev/kestboot1 /tmp/f && "
           "printf 'GRUB_VERSION=\"3\"\\n' > /tmp/f/GRUB_VER && umount /tmp/f"));
    EXPECT_EQ(0, updater("-f " + kPatch)) << log();
    EXPECT_TRUE(
        ok("mount -o ro /dev/kestboot1 /tmp/f && cd /tmp/f && "
           "cmp EFI/boot/KestBootLoader.efi " +
           kPatch +
           "/KestBootLoader.efi && "
           "grep -q KestBootLoader.efi EFI/boot/checksum.kest && "
           "grep -q 'GRUB_VERSION=\"4\"' GRUB_VER && test ! -e checksum.kest; "
           "r=$?; cd /; umount /tmp/f; exit $r"));
    // A directory that does not exist.
    EXPECT_EQ(3, updater("-f /nowhere"));
}

TEST_F(UpdaterProgram, BiosBelowThresholdAndUpToDate) {
    UnitSetup s;
    s.systemBuild = 3000;
    s.extraPatchFiles = "echo bios-image > bios.ROM\n";
    ASSERT_NO_FATAL_FAILURE(make("updt-bios", s));
    ASSERT_TRUE(ok("printf 'enableRCPower=\"no\"\\n' > /etc/kestinfo.conf"));
    EXPECT_EQ(0, updater("-b " + kPatch)) << log();
    EXPECT_TRUE(
        ok("mkdir -p /tmp/b && mount -o ro /dev/kestboot2 /tmp/b && "
           "cmp /tmp/b/bios.ROM " +
           kPatch + "/bios.ROM; r=$?; umount /tmp/b; exit $r"));
    EXPECT_TRUE(ok("grep -q 'code=0x5500' /run/board.log"));
    EXPECT_TRUE(ok("test -e /var/.updater_enable_rcpower"));
    // The board answers 2 and the system is at 2656.
    ASSERT_TRUE(
        ok("echo bios_query=2 > /tmp/answers && "
           "sed -i 's/buildnumber=.*/buildnumber=\"2656\"/' /etc.defaults/VERSION"));
    EXPECT_EQ(0, updater("-b " + kPatch));
    EXPECT_NE(log().find("BIOS is up to date"), std::string::npos);
}

TEST_F(UpdaterProgram, FailureAtBuild7135ResetsTheCustomReason) {
    UnitSetup s;
    s.systemBuild = 7135;
    s.patchArgs = "--build 7135";
    ASSERT_NO_FATAL_FAILURE(make("updt-7135", s));
    ASSERT_TRUE(
        ok("mkdir -p /usr/kest/etc/kestservice.d && cd /usr/kest/etc/kestservice.d && "
           "echo '{\"auto_start\": \"yes\", \"init_job_map\": {\"upstart\": [\"j\"]}, "
           "\"is_package\": \"yes\", \"custom\": [\"osmar-upgrade\", \"keep\"]}' > pkg.cfg && "
           "echo '{\"auto_start\": \"yes\", \"init_job_map\": {\"upstart\": [\"j\"]}, "
           "\"custom\": [\"osmar-upgrade\"]}' > system.cfg"));
    // The analysis refuses the patch, and the run ends through the reset.
    int code = updater("");
    EXPECT_NE(0, code) << log();
    EXPECT_NE(log().find("Start reset reason for v.7135"), std::string::npos) << log();
    std::string pkg = sh("cat /run/kestservice/service/pkg.cfg");
    EXPECT_NE(pkg.find("keep"), std::string::npos) << pkg;
    EXPECT_EQ(pkg.find("osmar-upgrade"), std::string::npos) << pkg;
    // Not a package: left alone.
    EXPECT_FALSE(ok("grep -q custom /run/kestservice/service/system.cfg 2>/dev/null"));
    EXPECT_NE(sh("cat /var/log/kestupdate.log")
                  .find("Failed to accomplish the update! (errno = " + std::to_string(code) + ")"),
              std::string::npos);
}

TEST_F(UpdaterProgram, FactoryStartupScriptAndFlashImageUpdaterAtBuild2000) {
    UnitSetup s;
    s.systemBuild = 2000;
    s.extraPatchFiles =
        "echo loader > KestBootLoader.efi\nprintf 'GRUB_VERSION=\"4\"\\n' > GRUB_VER\n"
        "echo script > startup.nsh\necho flasher > FvUpdateSpi.efi\n";
    ASSERT_NO_FATAL_FAILURE(make("updt-factory2000", s));
    EXPECT_EQ(0, updater("-f " + kPatch)) << log();
    // The unit's model is on the flash-image list: both files and both lines.
    EXPECT_TRUE(
        ok("mkdir -p /tmp/f && mount -o ro /dev/kestboot1 /tmp/f && cd /tmp/f && "
           "cmp startup.nsh " +
           kPatch + "/startup.nsh && cmp FvUpdateSpi.efi " + kPatch +
           "/FvUpdateSpi.efi && grep -q ' startup.nsh ' checksum.kest && "
           "grep -q ' FvUpdateSpi.efi ' checksum.kest && test -f EFI/boot/KestBootLoader.efi; "
           "r=$?; cd /; umount /tmp/f; exit $r"));
}

TEST_F(UpdaterProgram, SmallUpdateWithMigrationCopyStagesNoArchive) {
    UnitSetup s;
    s.systemBuild = 7500;
    ASSERT_NO_FATAL_FAILURE(make("updt-small", s));
    EXPECT_EQ(0, updater("-r /volume1 -i")) << log();
    EXPECT_TRUE(
        ok("mkdir -p /tmp/sys && mount -o ro /dev/sda1 /tmp/sys && "
           "test -f /tmp/sys/.kest/patch/VERSION; r=$?; umount /tmp/sys; exit $r"));
    EXPECT_FALSE(ok("ls /volume1/KestUpgrade* >/dev/null 2>&1"));
    EXPECT_TRUE(ok("test -d " + kPatch + "/packages && test -f " + kPatch + "/hda1.tgz"));
}

TEST_F(UpdaterProgram, FailedGroupUpdateNeverRestores) {
    ASSERT_NO_FATAL_FAILURE(make("updt-group"));
    ASSERT_TRUE(ok("rm -f /proc/sys/kernel/kest_hw_version"));
    EXPECT_EQ(21, updater("-g")) << log();
    EXPECT_EQ(progress().substr(0, 6), "P:-21:");
    // The new kernel stays: a group update keeps no backup to restore from.
    EXPECT_TRUE(bootHoldsThePatchs("zImage"));
    EXPECT_EQ(log().find("Restoring ["), std::string::npos);
}

// The boot partition's verification is tried five times: a flaw that clears
// before the fifth read lets the update finish; one that stays rolls the
// flash back to the old images and removes the backup.
TEST_F(UpdaterProgram, BootVerificationTriesFiveTimesThenRollsBack) {
    struct Case {
        int flaws, code;
        const char *progress;
    } cases[] = {{4, 0, "R:0: "}, {5, 21, "P:-21:"}};
    for (const Case &c : cases) {
        SCOPED_TRACE("flawed reads " + std::to_string(c.flaws));
        ASSERT_NO_FATAL_FAILURE(make("updt-verify"));
        std::string before = sh(kBootDigest);
        ASSERT_TRUE(ok(flakyReads("zImage", c.flaws)));
        EXPECT_EQ(c.code, updater("")) << log();
        EXPECT_EQ(progress().substr(0, strlen(c.progress)), c.progress);
        std::string l = log();
        for (int i = 0; i < c.flaws; i++)
            EXPECT_NE(l.find("failed to verify images, retry " + std::to_string(i)),
                      std::string::npos)
                << i;
        EXPECT_EQ(l.find("failed to verify images, retry " + std::to_string(c.flaws)),
                  std::string::npos);
        EXPECT_EQ(sh("cat /tmp/flaws"), "0\n");
        // Success and the rollback alike reached the decision: no backup stays.
        EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
        if (c.code == 0) {
            // The volume has room: the archive is staged decompressed.
            EXPECT_TRUE(ok("test -f /volume1/KestUpgrade.tar"));
            EXPECT_NE(sh(kBootDigest), before);
        } else {
            EXPECT_EQ(sh(kBootDigest), before);
            EXPECT_NE(l.find("Restoring [zImage]"), std::string::npos);
            EXPECT_FALSE(ok("ls /volume1/KestUpgrade* >/dev/null 2>&1"));
        }
    }
}

// A failed install ends before the rollback decision: its own restore puts
// the old images back, and the backup of them stays on the volume.
TEST_F(UpdaterProgram, FailedInstallKeepsTheBackup) {
    UnitSetup s;
    s.patchArgs = "--build 7500 --big zImage=20000000";  // more than the 16 MB partition
    s.unlistedOnBoot = kUnlistedOnBoot;
    ASSERT_NO_FATAL_FAILURE(make("updt-install-fail", s));
    std::string before = sh(kBootDigest);
    EXPECT_EQ(16, updater("")) << log();
    EXPECT_EQ(progress().substr(0, 6), "P:-16:");
    EXPECT_EQ(sh(kBootDigest), before);
    EXPECT_EQ(sh("cat /volume1/kestb@ckup/zImage"), "old-zImage\n");
    EXPECT_NE(log().find("failed to install images"), std::string::npos);
    EXPECT_EQ(log().find("fail to remove /volume1/kestb@ckup"), std::string::npos);
}

// The factory partition's step is tried five times as a whole: a flaw that
// clears before the fifth verification passes, one that stays fails with 21.
TEST_F(UpdaterProgram, FactoryStepTriesFiveTimes) {
    struct Case {
        int flaws, code;
    } cases[] = {{4, 0}, {5, 21}};
    for (const Case &c : cases) {
        SCOPED_TRACE("flawed reads " + std::to_string(c.flaws));
        UnitSetup s;
        // Below build 5599 the loader is replaced on every try.
        s.systemBuild = 5000;
        s.extraPatchFiles =
            "echo loader > KestBootLoader.efi\nprintf 'GRUB_VERSION=\"4\"\\n' > GRUB_VER\n";
        ASSERT_NO_FATAL_FAILURE(make("updt-factory-tries", s));
        ASSERT_TRUE(ok(flakyReads("KestBootLoader.efi", c.flaws)));
        EXPECT_EQ(c.code, updater("-f " + kPatch)) << log();
        std::string l = log();
        for (int i = 1; i <= c.flaws; i++)
            EXPECT_NE(l.find("failed to verify images, retry " + std::to_string(i)),
                      std::string::npos)
                << i;
        EXPECT_EQ(l.find("failed to verify images, retry " + std::to_string(c.flaws + 1)),
                  std::string::npos);
        EXPECT_EQ(sh("cat /tmp/flaws"), "0\n");
        // The partition is given back after the last try either way.
        EXPECT_FALSE(ok("grep -q ' /tmp/bootmnt ' /proc/mounts"));
    }
}

// A group update takes no backup and stages no archive; with the marker it
// also puts kernel, ramdisk and GRUB configuration on the factory partition.
// Systems up to build 5873 get their database dumped for the next boot.
TEST_F(UpdaterProgram, GroupUpdateSpecialFactoryAndDatabaseDump) {
    struct Case {
        int build;
        bool marker, dump;
    } cases[] = {{5873, true, true}, {5874, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("build " + std::to_string(c.build));
        UnitSetup s;
        s.systemBuild = c.build;
        s.extraPatchFiles = "echo 'menuentry new' > grub.conf\n";
        if (c.marker) s.extraPatchFiles += "touch .update_kestboot1\n";
        ASSERT_NO_FATAL_FAILURE(make("updt-group-ok", s));
        // The factory partition as shipped: the loader's directory.
        ASSERT_TRUE(
            ok("mkdir -p /tmp/f && mount /dev/kestboot1 /tmp/f && mkdir -p /tmp/f/EFI/boot && "
               "umount /tmp/f"));
        ASSERT_TRUE(
            ok("mkdir -p /volume1/@database/pgsql /var/services "
               "/usr/kest/etc.defaults/rc.sysv && "
               "ln -sfn /volume1/@database/pgsql /var/services/pgsql && "
               "printf '#!/bin/sh\\necho \"$1\" >> /tmp/pgsql.ran\\n' > "
               "/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh && "
               "printf '#!/bin/sh\\necho \"$@\" > /tmp/pg_dumpall.args\\necho dumped\\n' > "
               "/usr/bin/pg_dumpall && "
               "chmod 755 /usr/kest/etc.defaults/rc.sysv/S20pgsql.sh /usr/bin/pg_dumpall"));
        ASSERT_EQ(0, updater("-g")) << log();
        EXPECT_EQ(progress().substr(0, 5), "R:0: ");
        EXPECT_TRUE(bootHoldsThePatchs("zImage"));
        EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
        EXPECT_FALSE(ok("ls /volume1/KestUpgrade* >/dev/null 2>&1"));
        bool special =
            ok("mkdir -p /tmp/f && mount -o ro /dev/kestboot1 /tmp/f && cd /tmp/f && "
               "cmp zImage " +
               kPatch + "/zImage && cmp rd.gz " + kPatch + "/rd.gz && cmp EFI/boot/grub.conf " +
               kPatch + "/grub.conf; r=$?; cd /; umount /tmp/f; exit $r");
        EXPECT_EQ(c.marker, special);
        if (c.dump) {
            EXPECT_EQ(sh("cat /tmp/pgsql.ran"), "start\nstop\n");
            EXPECT_EQ(
                sh("cat /tmp/pg_dumpall.args"),
                "-U postgres --disable-triggers -f /volume1/@database/pgsql/pgsql-32bit.sql\n");
            EXPECT_EQ(sh("cat /volume1/@database/pgsql/pg_upgrade_dump.log"), "dumped\n");
        } else {
            EXPECT_FALSE(ok("test -e /tmp/pgsql.ran || test -e /tmp/pg_dumpall.args"));
        }
    }
}

// A migration copy that cannot mount the system partition stops the update
// only on a dual-head unit: 61 at stage C, with the rollback of the flash.
TEST_F(UpdaterProgram, FailedMigrationCopyStopsOnlyADualHeadUnit) {
    struct Case {
        bool dualHead;
        int code;
        const char *progress;
    } cases[] = {{false, 0, "R:0: "}, {true, 61, "C:-61:"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dualHead ? "dual head" : "single head");
        ASSERT_NO_FATAL_FAILURE(make("updt-migration"));
        std::string before = sh(kBootDigest);
        ASSERT_TRUE(ok(std::string("touch ") +
                       (c.dualHead ? "/tmp/.dualhead" : "/tmp/.not.dualhead") +
                       " && umount /dev/sda1 2>/dev/null; rm -f /dev/sda1"));
        EXPECT_EQ(c.code, updater("")) << log();
        EXPECT_EQ(progress().substr(0, strlen(c.progress)), c.progress);
        EXPECT_NE(log().find("fail to mount root partition at /tmpRoot"), std::string::npos);
        EXPECT_FALSE(ok("test -e /volume1/kestb@ckup"));
        if (c.dualHead) {
            EXPECT_NE(log().find("Failed to backup image"), std::string::npos);
            EXPECT_EQ(sh(kBootDigest), before);
            EXPECT_FALSE(ok("ls /volume1/KestUpgrade* >/dev/null 2>&1"));
        } else {
            EXPECT_TRUE(ok("test -f /volume1/KestUpgrade.tar"));
        }
    }
}

// The SAS firmware tool replaces an old one on the volume when it is executable.
TEST_F(UpdaterProgram, SasToolIsMovedWhenExecutable) {
    struct Case {
        const char *mode;
        bool moved;
    } cases[] = {{"755", true}, {"644", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        UnitSetup s;
        s.extraPatchFiles = std::string("echo new-tool > sas_fw_upgrade_tool && chmod ") + c.mode +
                            " sas_fw_upgrade_tool\n";
        ASSERT_NO_FATAL_FAILURE(make("updt-sas", s));
        ASSERT_TRUE(
            ok("mkdir -p /volume1/sas_fw_upgrade_tool && touch /volume1/sas_fw_upgrade_tool/old"));
        ASSERT_EQ(0, updater("")) << log();
        if (c.moved) {
            EXPECT_EQ(sh("cat /volume1/sas_fw_upgrade_tool"), "new-tool\n");
            EXPECT_FALSE(ok("test -e " + kPatch + "/sas_fw_upgrade_tool"));
        } else {
            EXPECT_TRUE(ok("test -f /volume1/sas_fw_upgrade_tool/old"));
            EXPECT_TRUE(ok("test -f " + kPatch + "/sas_fw_upgrade_tool"));
        }
    }
}

// While the system archive is decompressed, progress C follows the output's
// size against the patch's extract size, scaled to 70, and stays there when
// the patch understates its size: it never reads 100 while unpacking goes
// on. The unit's xz writes three thirds of 3000 KB; after each it waits for
// two progress records written once the third was whole (the second was
// computed from its whole size, however loaded the machine) and notes the
// record; a record that does not come within its time is noted as missing.
TEST_F(UpdaterProgram, DecompressionProgressFollowsTheOutput) {
    struct Case {
        const char *extractKB;
        const char *seen;
    } cases[] = {{"3000", "C:23\nC:46\nC:70\n"}, {"1500", "C:46\nC:70\nC:70\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extractKB);
        UnitSetup s;
        s.extraPatchFiles = std::string("sed -i 's/^extractsize=.*/extractsize=\"") + c.extractKB +
                            "\"/' VERSION\n";
        ASSERT_NO_FATAL_FAILURE(make("updt-xz-progress", s));
        ASSERT_TRUE(ok(
            "cat > /usr/bin/xz <<'EOF'\n"
            "#!/bin/bash\n"
            "for third in 1 2 3; do\n"
            "  head -c 1024000 /dev/zero\n"
            "  for record in 1 2; do\n"
            "    touch /tmp/mark\n"
            "    end=$((SECONDS + 60))\n"
            "    until [ /tmp/update.progress -nt /tmp/mark ]; do\n"
            "      if [ $SECONDS -ge $end ]; then\n"
            "        echo \"no progress record $record after third $third in 60 s\" >> /tmp/seen\n"
            "        exit 1\n"
            "      fi\n"
            "      sleep 0.1\n"
            "    done\n"
            "  done\n"
            "  cut -d: -f1,2 /tmp/update.progress >> /tmp/seen\n"
            "done\n"
            "EOF\n"
            "chmod 755 /usr/bin/xz"));
        ASSERT_EQ(0, updater("-x")) << sh("cat /tmp/seen") << log();
        EXPECT_EQ(sh("cat /tmp/seen"), c.seen);
        EXPECT_EQ(sh("stat -c %s /volume1/KestUpgrade.tar"), "3072000\n");
    }
}

// -d checks the system on the disk against the patch, and only in a network
// install (no /initrd).
TEST_F(UpdaterProgram, DiskCheckOfTheSystemOnDisk) {
    struct Case {
        bool networkInstall;
        int diskBuild, code;
    } cases[] = {{false, 7400, 255}, {true, 7400, 0}, {true, 7600, 10}};
    ASSERT_NO_FATAL_FAILURE(make("updt-disk-check"));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.networkInstall) + " " + std::to_string(c.diskBuild));
        ASSERT_TRUE(ok(std::string(c.networkInstall ? "rm -f /initrd" : "touch /initrd") +
                       " && mkdir -p /tmp/sys && mount /dev/sda1 /tmp/sys && "
                       "mkdir -p /tmp/sys/etc.defaults && "
                       "cp /etc.defaults/kestinfo.conf /tmp/sys/etc.defaults/ && "
                       "sed 's/^buildnumber=.*/buildnumber=\"" +
                       std::to_string(c.diskBuild) +
                       "\"/' /etc.defaults/VERSION > /tmp/sys/etc.defaults/VERSION && "
                       "umount /tmp/sys"));
        EXPECT_EQ(c.code, updater("-d " + kPatch)) << log();
        EXPECT_FALSE(ok("grep -q ' /tmpRoot ' /proc/mounts"));
    }
    EXPECT_NE(log().find("Bad parameters: is network install: 0"), std::string::npos);
}
