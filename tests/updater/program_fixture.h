// The updater program in a unit as the update front end runs it: from the
// patch directory on the volume, with the boot, factory and system partitions
// as images, the board stand-in and the unit's checksum program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/test_unit.h"
#include "support/wait_for.h"

namespace UpdaterTest {

inline const std::string kBuild = TIDEWELL_BUILD_DIR;
inline const std::string kPatch = "/volume1/upd@te";

struct UnitSetup {
    int systemBuild = 7400;
    std::string patchArgs = "--build 7500";
    std::string extraPatchFiles;  // shell lines run in the patch directory before listing
    std::string afterListing;     // shell lines run after listing
    // Shell lines run in the old boot partition after its list was written:
    // files there that its list does not name.
    std::string unlistedOnBoot;
    // The program the patch carries, below the build tree.
    std::string program = "updater/updater";
};

// A system on build N, its boot partition with old images and a list, the
// patch with the program in it, and /initrd (not a network install).
inline std::string prepareScript(const UnitSetup &s) {
    return "set -e\n"
           "B=" +
           kBuild +
           "\n"
           "touch /initrd\n"
           ": > /tmp/answers\n"
           "$B/platform/board/kest-board /tmp/answers /run/board.log\n"
           "mkdir -p /etc.defaults /tmp/seed\n"
           "printf 'majorversion=\"6\"\\nminorversion=\"2\"\\nbuildphase=\"1\"\\n"
           "productversion=\"6.2\"\\nbuildnumber=\"" +
           std::to_string(s.systemBuild) +
           "\"\\n' "
           "> /etc.defaults/VERSION\n"
           "printf 'unique=\"twn1000\"\\nos_name=\"Osmar\"\\nsupportraid=\"no\"\\n' "
           "> /etc.defaults/kestinfo.conf\n"
           "printf 'sda 1 2048 4194304 83\\nsda 3 1000000 100000 fd\\n' > /etc/sfdisk.partitions\n"
           "mount /dev/kestboot2 /tmp/seed\n"
           "for n in zImage rd.gz vendor grub_cksum.kest; do echo old-$n > /tmp/seed/$n; done\n"
           "$B/platform/tools/kest-checksum-list /tmp/seed\n"
           "(cd /tmp/seed\n" +
           s.unlistedOnBoot +
           "\n)\n"
           "umount /tmp/seed\n"
           "$B/tests/updater/kest-test-patch " +
           kPatch + " " + s.patchArgs +
           "\n"
           "cp $B/" +
           s.program + " " + kPatch +
           "/updater\n"
           "cd " +
           kPatch +
           "\n"
           // Every patch of this platform carries a BIOS image.
           "echo bios-image > bios.ROM\n" +
           s.extraPatchFiles +
           "rm -f checksum.kest\n"
           "$B/platform/tools/kest-checksum-list " +
           kPatch + "\n" + s.afterListing;
}

// Files an old boot partition holds beside those its list names: the
// install removes them, a rollback must put them back.
inline const char kUnlistedOnBoot[] =
    "echo old-VERSION > VERSION && echo old-updater > updater && echo old-hda1 > hda1.tgz && "
    "chmod 600 VERSION && chmod 755 updater";

// The old boot partition's content, for byte-for-byte comparisons: each
// file's sum and its mode.
inline const char kBootDigest[] =
    "mkdir -p /tmp/look && mount -o ro /dev/kestboot2 /tmp/look && "
    "(cd /tmp/look && ls -A | sort | while read n; do [ -f \"$n\" ] && md5sum \"$n\" && "
    "stat -c '%a mode of %n' \"$n\"; done); "
    "umount /tmp/look";

class UpdaterProgram : public ::testing::Test {
protected:
    void make(const std::string &tag, const UnitSetup &s = UnitSetup{}) {
        unit_.reset(new TidewellTest::Unit(tag, {"512M"}));
        ASSERT_TRUE(unit_->ok());
        ASSERT_TRUE(unit_->addBlockDevice("/dev/kestboot1", "ext2", "8M"));
        ASSERT_TRUE(unit_->addBlockDevice("/dev/kestboot2", "ext2", "16M"));
        ASSERT_TRUE(unit_->addBlockDevice("/dev/sda1", "ext4", "64M"));
        TidewellTest::RunResult r = unit_->sh(prepareScript(s));
        ASSERT_EQ(r.status, 0) << r.out;
    }
    // Runs the program from the patch directory with these arguments; exit code.
    int updater(const std::string &args) {
        TidewellTest::RunResult r = unit_->sh("cd / && " + kPatch + "/updater " + args);
        return r.status;
    }
    std::string sh(const std::string &script) { return unit_->sh(script).out; }
    bool ok(const std::string &script) { return unit_->sh(script).status == 0; }
    std::string progress() { return sh("cat /tmp/update.progress"); }
    // Whether the boot partition holds the patch's image of this name.
    bool bootHoldsThePatchs(const std::string &name) {
        return ok("mkdir -p /tmp/look && mount -o ro /dev/kestboot2 /tmp/look && cmp /tmp/look/" +
                  name + " " + kPatch + "/" + name + "; r=$?; umount /tmp/look; exit $r");
    }
    std::string log() { return unit_->syslog(); }
    // Waits inside the unit until the shell command probe succeeds; fails
    // naming what it waited for and what `seen` showed then.
    ::testing::AssertionResult waited(const std::string &what, int seconds,
                                      const std::string &probe, const std::string &seen = "") {
        return TidewellTest::waitInUnit(*unit_, what, seconds, probe, seen);
    }
    std::unique_ptr<TidewellTest::Unit> unit_;
};

// The unit's checksum program reads a flaw in the first N reads of a file
// below /tmp/bootmnt whose path ends in NAME (a wrong CRC), as a partition
// that settles late would; every other file is summed as before.
inline std::string flakyReads(const std::string &name, int reads) {
    return "mv /usr/bin/cksum /usr/bin/cksum.real && echo " + std::to_string(reads) +
           " > /tmp/flaws && cat > /usr/bin/cksum <<'EOF'\n"
           "#!/bin/sh\n"
           "for last; do :; done\n"
           "case \"$last\" in /tmp/bootmnt/*" +
           name +
           ")\n"
           "  n=$(cat /tmp/flaws)\n"
           "  if [ \"$n\" -gt 0 ]; then echo $((n - 1)) > /tmp/flaws; echo \"1 1 $last\"; "
           "exit 0; fi;;\n"
           "esac\n"
           "exec /usr/bin/cksum.real \"$@\"\n"
           "EOF\n"
           "chmod 755 /usr/bin/cksum";
}

}  // namespace UpdaterTest
