// The updater's pre-update check (-p) and pre-hooks (-k pre) run as the
// update front end runs them, in units: the program in the patch directory
// on /volume1, the key store on an ext2 /dev/kestboot2, the stand-ins of the
// package, high-availability and cluster node tools, and for the
// high-availability hook a peer unit with rsync's daemon.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "support/test_unit.h"
#include "support/wait_for.h"

namespace {

const std::string kBuild = TIDEWELL_BUILD_DIR;
const std::string kPatch = "/volume1/upd@te";
const std::string kVault = kBuild + "/tests/updater/kest-test-vault";

const char kStrings[] =
    "[update]\n"
    "not_enough_version=\"<b>Update %s first</b>\"\n"
    "full_volume_desc=\"Volume full\"\n"
    "ldap_with_twl_desc=\"LDAP\"\n"
    "not_supported_pkg_for_twl=\"Remove %s\"\n"
    "block_new_osmar_dr_desc=\"Disaster recovery runs\"\n"
    "incompatible_desc=\"Incompatible:\"\n"
    "never_support_desc=\"Never supported:\"\n"
    "update_to_scrivane3=\"Office 3\"\n"
    "update_to_scrivane3_and_replace_cloud=\"Office 3 and cloud\"\n";

std::string versionFile(int major, int minor, int build) {
    return "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" +
           std::to_string(minor) + "\"\nbuildphase=\"1\"\nproductversion=\"" +
           std::to_string(major) + "." + std::to_string(minor) + "\"\nbuildnumber=\"" +
           std::to_string(build) + "\"\n";
}

class UpdaterHooks : public ::testing::Test {
protected:
    // A system of this version with the patch (the program and its texts)
    // on /volume1, and /initrd: not a network install.
    void make(const std::string &tag, int build = 7400, int major = 6, int minor = 2) {
        unit_.reset(new TidewellTest::Unit(tag, {"512M"}));
        ASSERT_TRUE(unit_->ok());
        ASSERT_TRUE(unit_->addBlockDevice("/dev/kestboot2", "ext2", "8M"));
        TidewellTest::RunResult r = unit_->sh(
            "set -e\ntouch /initrd\nmkdir -p /etc.defaults\n"
            "printf '%s' " +
            TidewellTest::shellQuote(versionFile(major, minor, build)) +
            " > /etc.defaults/VERSION\n"
            "printf 'unique=\"twn1000\"\\nos_name=\"Osmar\"\\n' > /etc.defaults/kestinfo.conf\n" +
            kBuild + "/tests/updater/kest-test-patch " + kPatch +
            " --build 7500\n"
            "cp " +
            kBuild + "/updater/updater " + kPatch +
            "/updater\n"
            "printf '%s' " +
            TidewellTest::shellQuote(kStrings) + " > " + kPatch + "/texts/enu/strings\n");
        ASSERT_EQ(r.status, 0) << r.out;
    }
    int updater(const std::string &args) {
        return unit_->sh("cd / && " + kPatch + "/updater " + args).status;
    }
    std::string sh(const std::string &script) { return unit_->sh(script).out; }
    bool ok(const std::string &script) { return unit_->sh(script).status == 0; }
    std::string reason() { return sh("cat /tmp/customized_reason"); }
    std::string log() { return unit_->syslog(); }
    std::unique_ptr<TidewellTest::Unit> unit_;
};

// ---- pre-update check ----

TEST_F(UpdaterHooks, NothingToReportAndIncompatiblePackage) {
    ASSERT_NO_FATAL_FAILURE(make("updt-pre-clean"));
    EXPECT_EQ(0, updater("-p -l enu")) << log();
    EXPECT_EQ(reason(), "can_continue=yes\nreason=\n");
    ASSERT_TRUE(
        ok("mkdir -p /var/packages/Tessaloom /var/packages/Hourlock && "
           "touch /var/packages/Tessaloom/enabled"));
    EXPECT_EQ(62, updater("-p -l enu")) << log();
    EXPECT_EQ(reason(),
              "can_continue=yes\nreason=Incompatible:<li style=\"list-style-position: "
              "inside;\">Tessaloom</li><br>\n");
    // Installed but not enabled packages are no reason; a never-supported one is listed too.
    ASSERT_TRUE(ok("touch /var/packages/Hourlock/enabled"));
    EXPECT_EQ(62, updater("-p"));
    EXPECT_NE(reason().find("<br>Never supported:<li style=\"list-style-position: inside;\">Hour "
                            "Lock</li><br>"),
              std::string::npos)
        << reason();
    // An old office suite gets a notice, with the cloud one when that is installed.
    ASSERT_TRUE(
        ok("rm -r /var/packages/Tessaloom /var/packages/Hourlock && "
           "mkdir -p /var/packages/Ledgerly /var/packages/Nubecrate && "
           "echo 'version=\"2.3.1\"' > /var/packages/Ledgerly/INFO"));
    EXPECT_EQ(62, updater("-p"));
    EXPECT_EQ(reason(), "can_continue=yes\nreason=Office 3<br>\n");
    ASSERT_TRUE(ok("touch /var/packages/Nubecrate/INFO"));
    EXPECT_EQ(62, updater("-p"));
    EXPECT_EQ(reason(), "can_continue=yes\nreason=Office 3 and cloud<br>\n");
    ASSERT_TRUE(ok("echo 'version=\"3.0\"' > /var/packages/Ledgerly/INFO"));
    EXPECT_EQ(0, updater("-p"));
    EXPECT_EQ(reason(), "can_continue=yes\nreason=\n");
}

TEST_F(UpdaterHooks, OldSystemIsRefusedWithItsVersionWord) {
    ASSERT_NO_FATAL_FAILURE(make("updt-pre-old", 7000, 6, 0));
    EXPECT_EQ(62, updater("-p -l enu")) << log();
    EXPECT_EQ(reason(), "can_continue=no\nreason=<b>Update Osmar 6.0-7321 first</b>\n");
    // 5.0 at build 5000.
    ASSERT_TRUE(ok("printf '%s' " + TidewellTest::shellQuote(versionFile(5, 0, 5000)) +
                   " > /etc.defaults/VERSION"));
    EXPECT_EQ(62, updater("-p"));
    EXPECT_EQ(reason(), "can_continue=no\nreason=<b>Update Osmar 5.2-5565 first</b>\n");
    // Texts are not formats: only the first "%s" takes the argument.
    ASSERT_TRUE(
        ok("sed -i 's|^not_enough_version=.*|not_enough_version=\"Need %s, not %s %n "
           "%x %%\"|' " +
           kPatch + "/texts/enu/strings"));
    EXPECT_EQ(62, updater("-p"));
    EXPECT_EQ(reason(), "can_continue=no\nreason=Need Osmar 5.2-5565, not %s %n %x %%\n");
}

TEST_F(UpdaterHooks, LanguageIsLettersOnly) {
    ASSERT_NO_FATAL_FAILURE(make("updt-pre-lang", 7000, 6, 0));
    // A language with its own texts.
    ASSERT_TRUE(ok("mkdir -p " + kPatch +
                   "/texts/fre && echo 'not_enough_version=\"Vieux %s\"' > " + kPatch +
                   "/texts/fre/strings"));
    EXPECT_EQ(62, updater("-p -l fre"));
    EXPECT_EQ(reason(), "can_continue=no\nreason=Vieux Osmar 6.0-7321\n");
    // A path is no language: the default texts are used.
    ASSERT_TRUE(
        ok("mkdir -p /volume1/texts/x && printf 'not_enough_version=\"Elsewhere\"\\n' > "
           "/volume1/texts/x/strings"));
    EXPECT_EQ(62, updater("-p -l ../../texts/x"));
    EXPECT_EQ(reason(), "can_continue=no\nreason=<b>Update Osmar 6.0-7321 first</b>\n");
    EXPECT_NE(log().find("updater: invalid language"), std::string::npos);
    // A language without texts fails the check.
    EXPECT_EQ(62, updater("-p -l deu"));
    EXPECT_FALSE(ok("test -e /tmp/customized_reason"));
    EXPECT_NE(log().find("Failed to get strings!"), std::string::npos);
}

TEST_F(UpdaterHooks, PassiveHighAvailabilityNodeLeavesTheOldResult) {
    ASSERT_NO_FATAL_FAILURE(make("updt-pre-passive", 7000, 6, 0));
    ASSERT_TRUE(ok("touch /tmp/.ha.running && echo old > /tmp/customized_reason"));
    EXPECT_EQ(0, updater("-p -l enu")) << log();
    EXPECT_EQ(reason(), "old\n");
    // The active node: packages that conflict with the pair are named.
    ASSERT_TRUE(
        ok("touch /tmp/ha_role_active && mkdir -p /var/packages/Hypervale "
           "/var/packages/Vastmere && printf '%s' " +
           TidewellTest::shellQuote(versionFile(6, 2, 7400)) + " > /etc.defaults/VERSION"));
    EXPECT_EQ(62, updater("-p -l enu")) << log();
    EXPECT_EQ(reason(), "can_continue=no\nreason=Remove Hypervale, Vastmere\n");
    // Up to build 15016 an enabled directory server comes first.
    ASSERT_TRUE(
        ok("mkdir -p /usr/kest/etc/kestservice.d && echo '{\"auto_start\": \"yes\", "
           "\"init_job_map\": {\"upstart\": [\"j\"]}}' > "
           "/usr/kest/etc/kestservice.d/ldap-server.cfg"));
    EXPECT_EQ(62, updater("-p -l enu")) << log();
    EXPECT_EQ(reason(), "can_continue=no\nreason=LDAP<br>\n");
}

TEST_F(UpdaterHooks, NetworkInstallRunsTheWholeUpdateInstead) {
    ASSERT_NO_FATAL_FAILURE(make("updt-pre-netinst"));
    ASSERT_TRUE(ok("rm /initrd"));
    for (const char *mode : {"-p", "-k pre"}) {
        EXPECT_NE(0, updater(mode)) << mode;
        EXPECT_FALSE(ok("test -e /tmp/customized_reason")) << mode;
        // The whole update writes its progress; the single modes never do.
        EXPECT_TRUE(ok("test -s /tmp/update.progress && rm /tmp/update.progress")) << mode;
    }
    EXPECT_EQ(log().find("updater_hook.c:"), std::string::npos);
}

TEST_F(UpdaterHooks, DisasterRecoveryBlocksUnlessRootLiftsIt) {
    ASSERT_NO_FATAL_FAILURE(make("updt-pre-dr"));
    ASSERT_TRUE(ok("printf 'runsystemdr=\"yes\"\\n' > /etc/kestinfo.conf"));
    EXPECT_EQ(62, updater("-p -l enu")) << log();
    EXPECT_EQ(reason(), "can_continue=no\nreason=Disaster recovery runs<br>\n");
    // Anyone can create files in /tmp: another user's marker does not count.
    ASSERT_TRUE(
        ok("touch /tmp/.skip_dr_upgrade_check && chown nobody /tmp/.skip_dr_upgrade_check"));
    EXPECT_EQ(62, updater("-p -l enu"));
    EXPECT_EQ(reason(), "can_continue=no\nreason=Disaster recovery runs<br>\n");
    ASSERT_TRUE(
        ok("rm /tmp/.skip_dr_upgrade_check && ln -s /etc/passwd /tmp/.skip_dr_upgrade_check"));
    EXPECT_EQ(62, updater("-p -l enu"));
    ASSERT_TRUE(ok("rm /tmp/.skip_dr_upgrade_check && touch /tmp/.skip_dr_upgrade_check"));
    EXPECT_EQ(0, updater("-p -l enu")) << log();
    EXPECT_EQ(reason(), "can_continue=yes\nreason=\n");
}

TEST_F(UpdaterHooks, LunConfigurationOnAFullVolumeBlocks) {
    ASSERT_NO_FATAL_FAILURE(make("updt-pre-lun"));
    // A tmpfs volume counts free space to the byte; the configuration takes one page.
    for (const auto &c : {std::make_pair(100, 62), std::make_pair(101, 0)}) {
        long long size = c.first * 1048576LL + 4096;
        ASSERT_TRUE(
            ok("umount /volume2 2>/dev/null; mkdir -p /volume2 && "
               "mount -t tmpfs -o size=" +
               std::to_string(size) +
               " tmpfs /volume2 && mkdir -p /volume2/@iSCSITrg && "
               "printf '[lun-1]\\nsize=1\\n' > /volume2/@iSCSITrg/iscsi_lun.conf && "
               "grep -q ' /volume2 ' /run/keststorage/volumetab || "
               "echo 'tmpfs /volume2 normal none loc-internal cnr-internal' >> "
               "/run/keststorage/volumetab"));
        ASSERT_EQ(sh("echo $(( $(stat -f -c '%a * %S' /volume2) ))"),
                  std::to_string(c.first * 1048576LL) + "\n");
        EXPECT_EQ(c.second, updater("-p -l enu")) << c.first << log();
        if (c.second == 62)
            EXPECT_EQ(reason(), "can_continue=no\nreason=Volume full<br>[/volume2]\n");
        else
            EXPECT_EQ(reason(), "can_continue=yes\nreason=\n");
    }
}

// Room for the packages twice over on no internal volume is a notice, not a
// block, and the log names the soft check rather than the analysis' rule.
TEST_F(UpdaterHooks, FullVolumeIsASoftNotice) {
    ASSERT_NO_FATAL_FAILURE(make("updt-pre-full"));
    EXPECT_EQ(0, updater("-p -l enu")) << log();
    EXPECT_NE(log().find("CheckPackageSizeFullVolume, err=0"), std::string::npos) << log();
    // 1 GB of packages needs 2 GB; the volume holds 512 MB.
    ASSERT_TRUE(
        ok("cd " + kPatch +
           " && sed -i 's/^packageextractsize=.*/packageextractsize=\"1048576\"/' VERSION && "
           "rm -f checksum.kest && " +
           kBuild + "/platform/tools/kest-checksum-list " + kPatch));
    EXPECT_EQ(62, updater("-p -l enu")) << log();
    EXPECT_EQ(reason(), "can_continue=yes\nreason=Volume full<br>\n");
    EXPECT_NE(log().find("CheckPackageSizeFullVolume, err=-1"), std::string::npos) << log();
    EXPECT_EQ(log().find("CheckPackageSize, err="), std::string::npos) << log();
}

// ---- hooks: the key store ----

// A store sealed by the test's own derivation of the legacy key, and the
// package copies of the PKI library that the re-sealing makes stale.
const char kLegacyStore[] =
    "set -e\n"
    "head -c 496 /dev/urandom > /tmp/record\n"
    "mkdir -p /tmp/seed && mount /dev/kestboot2 /tmp/seed\n"
    "VAULT /tmp/record /tmp/seed/Sone.9 && chmod 0400 /tmp/seed/Sone.9\n"
    "md5sum < /tmp/seed/Sone.9 > /tmp/store.before\n"
    "umount /tmp/seed\n"
    "for p in Cargobay Hypervale Postwick-Server Swiftlane; do\n"
    "  mkdir -p /var/packages/$p/target/lib\n"
    "  touch /var/packages/$p/target/lib/libkestpki.so "
    "/var/packages/$p/target/lib/libkestpki.so.6\n"
    "done\n"
    "touch /var/packages/Cargobay/target/lib/other.so\n";

std::string legacyStoreScript(const std::string &sealCommand) {
    return std::regex_replace(kLegacyStore, std::regex("VAULT"), sealCommand);
}

const char kOpenStore[] =
    "mkdir -p /tmp/look && mount -o ro /dev/kestboot2 /tmp/look && "
    "stat -c '%s %a' /tmp/look/Sone.9 && md5sum < /tmp/look/Sone.9 && "
    "(VAULT open-current /tmp/look/Sone.9 /tmp/opened && cmp -s /tmp/record /tmp/opened && "
    "echo opens-to-the-record); ls -A /tmp/look | grep Sone; umount /tmp/look";

std::string openStore() { return std::regex_replace(kOpenStore, std::regex("VAULT"), kVault); }

TEST_F(UpdaterHooks, LegacyStoreIsSealedAgainWithTheCurrentKey) {
    ASSERT_NO_FATAL_FAILURE(make("updt-vault", 23722));
    ASSERT_TRUE(ok(legacyStoreScript(kVault + " seal-legacy")));
    std::string before = sh("cat /tmp/store.before");
    EXPECT_EQ(0, updater("-k pre")) << log();
    std::string after = sh(openStore());
    EXPECT_EQ(after.substr(0, 8), "512 400\n") << after;
    EXPECT_EQ(after.find(before), std::string::npos) << after;
    EXPECT_NE(after.find("opens-to-the-record\nSone.9\n"), std::string::npos) << after << log();
    EXPECT_EQ(sh("cd /var/packages && ls Cargobay/target/lib Hypervale/target/lib "
                 "Postwick-Server/target/lib Swiftlane/target/lib"),
              "Cargobay/target/lib:\nother.so\n\nHypervale/target/lib:\n\n"
              "Postwick-Server/target/lib:\n\nSwiftlane/target/lib:\n");
    // Sealed already: a second run leaves it as it is.
    std::string sealed = sh(openStore());
    EXPECT_EQ(0, updater("-k pre"));
    EXPECT_EQ(sh(openStore()), sealed);
    EXPECT_NE(log().find("new vault, skip update"), std::string::npos);
    EXPECT_FALSE(ok("grep -q ' /tmp/bootmnt ' /proc/mounts"));
}

TEST_F(UpdaterHooks, KeyStoreHookSkippedOnNewerSystems) {
    ASSERT_NO_FATAL_FAILURE(make("updt-vault-new", 23723));
    ASSERT_TRUE(ok(legacyStoreScript(kVault + " seal-legacy")));
    std::string before = sh("cat /tmp/store.before");
    EXPECT_EQ(0, updater("-k pre")) << log();
    std::string after = sh(openStore());
    EXPECT_NE(after.find(before), std::string::npos) << after;
    EXPECT_EQ(after.find("opens-to-the-record"), std::string::npos);
    EXPECT_TRUE(ok("test -e /var/packages/Swiftlane/target/lib/libkestpki.so.6"));
}

TEST_F(UpdaterHooks, StoreOfAnotherUnitStaysAsItIs) {
    ASSERT_NO_FATAL_FAILURE(make("updt-vault-other", 7400));
    // Sealed with another serial number: another unit's store.
    ASSERT_TRUE(
        ok(legacyStoreScript("cp /proc/sys/kernel/kest_serial /tmp/serial && echo TWOTHERUNIT > "
                             "/proc/sys/kernel/kest_serial && " +
                             kVault +
                             " seal-legacy /tmp/record /tmp/seed/Sone.9; r=$?; cp /tmp/serial "
                             "/proc/sys/kernel/kest_serial; test $r = 0 && true")));
    std::string before = sh("cat /tmp/store.before");
    EXPECT_EQ(0, updater("-k pre")) << log();
    EXPECT_NE(sh(openStore()).find(before), std::string::npos);
    EXPECT_TRUE(ok("test -e /var/packages/Cargobay/target/lib/libkestpki.so"));
    std::string l = log();
    EXPECT_NE(l.find("fail to decrypt vault"), std::string::npos) << l;
    EXPECT_NE(l.find("UpdateKestPKIVaultKey fail (load)"), std::string::npos);
}

TEST_F(UpdaterHooks, FullBootPartitionKeepsTheOldStore) {
    ASSERT_NO_FATAL_FAILURE(make("updt-vault-full", 7400));
    ASSERT_TRUE(ok(legacyStoreScript(kVault + " seal-legacy")));
    ASSERT_TRUE(
        ok("mount /dev/kestboot2 /tmp/seed && "
           "(dd if=/dev/zero of=/tmp/seed/fill bs=4k; dd if=/dev/zero of=/tmp/seed/rest bs=512; "
           "true) 2>/dev/null && df /tmp/seed && umount /tmp/seed"));
    std::string before = sh("cat /tmp/store.before");
    EXPECT_EQ(0, updater("-k pre")) << log();
    // The sealed record is still there to retry with, and nothing else was left.
    std::string after = sh(openStore());
    EXPECT_NE(after.find(before), std::string::npos) << after;
    EXPECT_EQ(after.substr(after.size() - 7), "Sone.9\n") << after;
    EXPECT_NE(log().find("UpdateKestPKIVaultKey fail (flush)"), std::string::npos);
    EXPECT_TRUE(ok("test -e /var/packages/Cargobay/target/lib/libkestpki.so"));
}

// The hook runner and the key store's routines, in the static test program.
TEST_F(UpdaterHooks, RunnerAndStoreRoutinesInUnit) {
    ASSERT_NO_FATAL_FAILURE(make("updt-hooks-static"));
    TidewellTest::RunResult r = unit_->exec({kBuild + "/tests/updater/updater_static_test",
                                             "--gtest_filter=Hooks.*:Vault.*", "--gtest_color=no"});
    EXPECT_EQ(r.status, 0) << r.out << log();
    std::smatch ran;
    ASSERT_TRUE(std::regex_search(r.out, ran, std::regex(R"(\[  PASSED  \] (\d+) test)"))) << r.out;
    EXPECT_GT(std::stoi(ran[1]), 0);
    std::string l = log();
    EXPECT_NE(l.find("invalid Vault: st_size"), std::string::npos) << l;
    EXPECT_NE(l.find("updater_hook.c:"), std::string::npos);
    EXPECT_NE(l.find("hook action killed by signal 11"), std::string::npos);
}

// ---- hooks: the high-availability pair ----

const char kHandler[] =
    "#!/bin/sh\n"
    "ha_log() { logger -t handle_ais \"$*\"; }\n"
    "case \"$1\" in\n"
    "    START)\n"
    "        ha_log start\n"
    "        ;;\n"
    "    STRUCT  )\n"
    "        ha_log struct\n"
    "        ;;\n"
    "esac\n";

const char kPasswordDir[] = "/hth/obyu/rwkbne/uek/wwqhfpjd";

class HighAvailabilityHook : public UpdaterHooks {
protected:
    // The active node of a running pair (hooks of the key store skipped),
    // with the message handler and the rsync password.
    void makeActive(const std::string &tag, const std::string &status) {
        ASSERT_NO_FATAL_FAILURE(make(tag, 23723));
        ASSERT_TRUE(ok("set -e\ntouch /tmp/.ha.running /tmp/ha_role_active\nmkdir -p /tmp/ha " +
                       std::string(kPasswordDir) + "\nprintf '%s' " +
                       TidewellTest::shellQuote(kHandler) +
                       " > /tmp/ha/handle_ais.sh\n"
                       "echo s3cret > " +
                       kPasswordDir + "/tgios.mt && chmod 0600 " + kPasswordDir +
                       "/tgios.mt\n"
                       "printf 'status=" +
                       status +
                       "\\nremote-name=peer-b\\nremote-drbdip=10.77.0.2\\n"
                       "local-name=node-a\\n' > /etc/kestha.answers\n"));
    }
    bool handlerUnchanged() { return sh("cat /tmp/ha/handle_ais.sh") == kHandler; }
    // The passive node, joined to this one, taking files through rsync as
    // the handler's copy reaches it.
    void makePeer(TidewellTest::Unit &peer) {
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(TidewellTest::Unit::join(*unit_, peer));
        TidewellTest::RunResult daemon = peer.sh(
            "set -e\nmkdir -p /tmp/ha\n"
            "printf '[kestha_root]\\n path = /\\n uid = root\\n gid = root\\n read only = no\\n"
            " use chroot = no\\n auth users = root\\n secrets file = /etc/rsyncd.secrets\\n' "
            "> /etc/rsyncd.conf\n"
            "echo root:s3cret > /etc/rsyncd.secrets && chmod 0600 /etc/rsyncd.secrets\n"
            "rsync --daemon --port=874 --address=10.77.0.2 --config=/etc/rsyncd.conf "
            "</dev/null >/dev/null 2>&1\n");
        ASSERT_EQ(daemon.status, 0) << daemon.out;
        TidewellTest::RunResult port = peer.sh(TidewellTest::shellWaitFor(
            "the rsync daemon's port", 20, "ss -ltn | grep -q 10.77.0.2:874", "ss -ltn"));
        ASSERT_EQ(port.status, 0) << port.out;
    }
};

TEST_F(HighAvailabilityHook, HealthyPairGetsTheBranchAndTheMessage) {
    ASSERT_NO_FATAL_FAILURE(makeActive("updt-ha-a", "healthy"));
    TidewellTest::Unit peer("updt-ha-b", {"256M"});
    ASSERT_NO_FATAL_FAILURE(makePeer(peer));

    EXPECT_EQ(0, updater("-k pre")) << log();
    std::string handler = sh("cat /tmp/ha/handle_ais.sh");
    size_t branch = handler.find("    UPDT_PRE)\n        ha_log \"[UPDT_PRE]\"\n");
    ASSERT_NE(branch, std::string::npos) << handler;
    EXPECT_LT(handler.find("    START)"), branch);
    EXPECT_LT(branch, handler.find("    STRUCT  )"));
    EXPECT_NE(handler.find("/user@example.com"), std::string::npos);
    EXPECT_NE(handler.find("/upd@te_passv.pat"), std::string::npos);
    EXPECT_NE(handler.find("$HA_PREFIX/sbin/kestha --local-name"), std::string::npos);
    EXPECT_TRUE(ok("sh -n /tmp/ha/handle_ais.sh"));
    // The peer got the patched handler through rsync, and the message.
    EXPECT_EQ(peer.sh("cat /tmp/ha/handle_ais.sh").out, handler);
    EXPECT_EQ(sh("cat /run/crm_node.log"), "--node=peer-b --mesg=UPDT_PRE\n");
    EXPECT_EQ(sh("cat /run/kestha.log"), "--status\n--remote-name\n--remote-drbdip\n");
}

TEST_F(HighAvailabilityHook, NoProgramRunsUnlessActiveHealthyAndBuiltIn) {
    ASSERT_NO_FATAL_FAILURE(makeActive("updt-ha-skip", "degraded"));
    EXPECT_EQ(0, updater("-k pre")) << log();
    EXPECT_NE(log().find("HA is not healthy(degraded), skip run pre hook"), std::string::npos);
    EXPECT_TRUE(handlerUnchanged());
    EXPECT_FALSE(ok("test -e /run/crm_node.log"));
    // A passive node, and a pair run by the high-availability package: no program at all.
    ASSERT_TRUE(
        ok("sed -i 's/^status=.*/status=healthy/' /etc/kestha.answers && rm /run/kestha.log"));
    const std::string cases[] = {"rm /tmp/ha_role_active",
                                 "touch /tmp/ha_role_active && mkdir -p /var/packages/Twinlight "
                                 "&& touch /var/packages/Twinlight/INFO"};
    for (const std::string &setup : cases) {
        ASSERT_TRUE(ok(setup));
        EXPECT_EQ(0, updater("-k pre")) << setup;
        EXPECT_FALSE(ok("test -e /run/kestha.log || test -e /run/crm_node.log")) << setup;
        EXPECT_TRUE(handlerUnchanged()) << setup;
    }
}

TEST_F(HighAvailabilityHook, FailingHardHookStopsTheRunWithItsCode) {
    // Healthy, but the peer's address is no address: the hook fails, exit 255 (-1).
    ASSERT_NO_FATAL_FAILURE(makeActive("updt-ha-fail", "healthy"));
    ASSERT_TRUE(ok("sed -i 's/^remote-drbdip=.*/remote-drbdip=-e sh/' /etc/kestha.answers"));
    EXPECT_EQ(255, updater("-k pre"));
    EXPECT_NE(log().find("Failed to get remote drbd ip"), std::string::npos);
    EXPECT_NE(log().find("upgrade flow is interruptted by hard type pre-hook, err=255"),
              std::string::npos);
    EXPECT_TRUE(handlerUnchanged());
    // The post hooks never fail the run.
    EXPECT_EQ(0, updater("-k post"));
}

// A handler that an unprivileged user made (or whose directory the user
// made, or could write into) before the HA stack did is neither edited, nor
// sent to the peer, nor announced to it: the hard hook fails with the cause
// logged, and nothing of it (a root-only file read through a link included)
// reaches the peer.
TEST_F(HighAvailabilityHook, HandlerNotRootsOwnIsNotSent) {
    ASSERT_NO_FATAL_FAILURE(makeActive("updt-ha-planted", "healthy"));
    TidewellTest::Unit peer("updt-ha-planted-b", {"256M"});
    ASSERT_NO_FATAL_FAILURE(makePeer(peer));
    ASSERT_TRUE(ok("echo 'secret-line' > /etc/ha-secret && chmod 0600 /etc/ha-secret"));
    const std::string handler = TidewellTest::shellQuote(kHandler);
    struct Case {
        const char *what;
        std::string root;     // run as root first
        std::string planted;  // run as nobody
    } cases[] = {
        {"a file in the user's directory", "",
         "mkdir /tmp/ha && printf '%s' " + handler + " > /tmp/ha/handle_ais.sh"},
        {"a link to a root-only file", "",
         "mkdir /tmp/ha && ln -s /etc/ha-secret /tmp/ha/handle_ais.sh"},
        {"a link to the user's directory", "",
         "mkdir /tmp/mine && printf '%s' " + handler +
             " > /tmp/mine/handle_ais.sh && ln -s /tmp/mine /tmp/ha"},
        {"a directory at the handler's name", "", "mkdir -p /tmp/ha/handle_ais.sh/x"},
        {"a file in root's directory that others can write into", "mkdir -m 1777 /tmp/ha",
         "printf '%s' " + handler + " > /tmp/ha/handle_ais.sh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ok("rm -rf /tmp/ha /tmp/mine /run/crm_node.log"));
        ASSERT_EQ(peer.sh("rm -rf /tmp/ha && mkdir /tmp/ha").status, 0);
        if (!c.root.empty()) {
            ASSERT_TRUE(ok(c.root));
        }
        ASSERT_TRUE(ok("setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c " +
                       TidewellTest::shellQuote(c.planted)));
        std::string before = sh("ls -lAR /tmp/ha/ 2>&1; cat /tmp/ha/handle_ais.sh 2>&1");
        size_t logged = log().size();
        EXPECT_EQ(255, updater("-k pre")) << log();
        EXPECT_EQ(sh("ls -lAR /tmp/ha/ 2>&1; cat /tmp/ha/handle_ais.sh 2>&1"), before);
        EXPECT_EQ(peer.sh("ls -A /tmp/ha").out, "");
        EXPECT_FALSE(ok("test -e /run/crm_node.log"));
        EXPECT_NE(log().find("/tmp/ha/handle_ais.sh is not root's own: not sent", logged),
                  std::string::npos);
    }
    EXPECT_EQ(sh("cat /etc/ha-secret"), "secret-line\n");
}

}  // namespace
