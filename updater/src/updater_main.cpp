// The updater program: the command line, the whole update (analysis, flash
// phase, staging for the next boot), its rollback and the end of the run, and
// the single modes.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kestcore/boot.h"
#include "kestcore/conf.h"
#include "kestcore/file.h"
#include "kestcore/list.h"
#include "kestcore/proc.h"
#include "kestcore/service.h"
#include "updater/updater_flash.h"
#include "updater/updater_hooks.h"
#include "updater_files.h"
#include "updater_internal.h"
#include "updater_run.h"

// Takes one run of the updater from the command line to the exit code. main prepares the shared
// run state, parse turns the options into an Options value or ends the process itself, and
// dispatch calls one check or builds a WholeUpdate. Its steps go from the patch directory through
// trust, analysis, flash and staging, and a nonzero code stops them; run then cleans up and
// reports according to that code and the flags the steps left behind. g_updtRunState carries the
// volume and the kind of update, so it has to be filled before dispatch.
static const char kSource[] = "updater.c";

namespace {

const char kManutil[] = "updater_manutil";
const char kResetBuild[] = "7135";
const char kResetEntry[] = "osmar-upgrade";

// Every file of the patch that the update runs, flashes or stages.
const char *const kTrustedFiles[] = {kManutil,
                                     UPDT_BOOTLOADER_SCRIPT,
                                     "zImage",
                                     "rd.gz",
                                     "vender",
                                     "grub_cksum.kest",
                                     "KestBootLoader.efi",
                                     "startup.nsh",
                                     "FvUpdateSpi.efi",
                                     "GRUB_VER",
                                     "grub.conf",
                                     "bios.ROM",
                                     "bios_r2.ROM",
                                     "hda1.tgz",
                                     "indexdb.txz",
                                     "kesthdpack_img.txz",
                                     "sas_fw_upgrade_tool",
                                     nullptr};

struct Options {
    UPDTInstallFlags install = {0, 0};
    int finalS = 0;
    char mode = 0;  // 0 whole update, or 'd', 'a', 'p', 'k'
    std::string modeArg;
    char language[8] = "enu";
};

// The system keeps only the low eight bits of an exit status, so a failure code of 256 would reach
// the caller as 0, success. Such codes become 255; 21 passes unchanged, and -1 passes too and
// reads as 255.
int exitCode(int code) { return code != 0 && (code & 0xFF) == 0 ? 255 : code; }

void usage() {
    // The further help text: kept scrambled in the program (XOR 0x2A).
    static const unsigned char kHelp[] = {
        0x7F, 0x5A, 0x4E, 0x4B, 0x5E, 0x4F, 0x59, 0x0A, 0x5E, 0x42, 0x4F, 0x0A, 0x45, 0x5A,
        0x4F, 0x58, 0x4B, 0x5E, 0x43, 0x44, 0x4D, 0x0A, 0x59, 0x53, 0x59, 0x5E, 0x4F, 0x47,
        0x0A, 0x4C, 0x58, 0x45, 0x47, 0x0A, 0x4B, 0x0A, 0x5A, 0x4B, 0x5E, 0x49, 0x42, 0x0A,
        0x4E, 0x43, 0x58, 0x4F, 0x49, 0x5E, 0x45, 0x58, 0x53, 0x04, 0x20};
    for (unsigned char c : kHelp) putchar(c ^ 0x2A);
    static const char *const kLines[] = {
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
        " -g: for group update",
        " -v: specify an avaible volume for upgrade task.",
        " -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to KestUpgrade.tar.gz",
        " -d: specify an upd@ter path and check version of system on disk.",
        " -a: check the recover patch is available or not.",
        " -k: execute pre/post hook",
        " -f: update factory partition.",
        " -b: update bios."};
    for (const char *line : kLines) puts(line);
}

// Options are handled in the order given, so the last one that sets the volume wins: with eMMC
// boot support "-v /volume2 -g" ends with /tmp, "-g -v /volume2" with /volume2. A value longer
// than the buffer is cut, still terminated.
void setVolume(const char *value) {
    snprintf(g_updtRunState.volume, sizeof g_updtRunState.volume, "%s", value);
}

// -f and -b: the directory is the second word of the command line.
bool enterSingleModeDir(int argc, char **argv) {
    // Reads argv[2], not optarg, so the option has to be the first word and its directory a word
    // of its own: "updater -f /x" gives /x. With no such word the empty path makes chdir fail and
    // the mode returns 3.
    const char *dir = argc > 2 ? argv[2] : "";
    if (chdir(dir) != 0) {
        UPDT_ERR("fail to chdir, errno = %d, %s", errno, strerror(errno));
        return false;
    }
    return true;
}

int factoryMode(int argc, char **argv) {
    if (!enterSingleModeDir(argc, argv)) return 3;
    // The trust check looks at ".", so it has to follow the chdir. It comes before the mount
    // cleanup and the flash, so that a refused patch ends the mode with 21 before either.
    if (UPDTVerifyPatchTrust(".", kTrustedFiles) != 0) return 21;
    KESTBootStaleMountClear();
    int groupFailed = 0;
    return UPDTUpdateFactoryPartition(&groupFailed);
}

int biosMode(int argc, char **argv) {
    if (!enterSingleModeDir(argc, argv)) return 3;
    if (UPDTVerifyPatchTrust(".", kTrustedFiles) != 0) return 21;
    KESTBootStaleMountClear();
    // Only -1 counts as failure; 0 and 1 both end as success here. After a failure the rollback is
    // tried at once, and the mode returns 21 whether or not that worked.
    if (UPDTUpdateBios() != -1) return 0;
    UPDT_ERR("fail to upgrade BIOS");
    if (!UPDTRollbackBios()) UPDT_ERR("fail to rollback bios");
    return 21;
}

void invalidOption(int letter) {
    UPDT_ERR("updater: invalid option [%c]", letter);
    UPDTSetProgress('A', -21);
    exit(exitCode(-1));
}

// Parses the options; single modes -h, -f, -b end the process here.
Options parse(int argc, char **argv) {
    Options o;
    // Silences getopt's own messages, as invalidOption does the reporting. The leading ':' in the
    // option string makes a missing argument come back as ':' instead of '?'; both reach the
    // default case, with the letter in optopt.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, ":hgxspv:ir:d:a:f:b:k:l:")) != -1) {
        switch (c) {
            case 'h':
                usage();
                exit(0);
            case 'g':
                g_updtRunState.groupUpdate = 1;
                if (g_updtRunState.emmcBootSupport) setVolume("/tmp");
                break;
            case 'x':
                o.install.decompress = 1;
                break;
            case 's':
                o.finalS = 1;
                break;
            case 'p':
                o.mode = 'p';
                break;
            case 'v':
                setVolume(optarg);
                break;
            case 'i':
                o.install.migrationCopy = 1;
                break;
            case 'r':
                g_updtRunState.smallUpdate = 1;
                setVolume(optarg);
                break;
            case 'd':
            case 'a':
                o.mode = static_cast<char>(c);
                o.modeArg = optarg;
                break;
            case 'f':
                exit(exitCode(factoryMode(argc, argv)));
            case 'b':
                exit(exitCode(biosMode(argc, argv)));
            case 'k':
                // dispatch later tests for "pre" alone and takes any other word as "post", so
                // other words have to be stopped here.
                if (strcmp(optarg, "pre") != 0 && strcmp(optarg, "post") != 0) {
                    UPDT_ERR("updater: invalid option for -k [pre/post]");
                    UPDTSetProgress('A', -21);
                    exit(exitCode(-1));
                }
                o.mode = 'k';
                o.modeArg = optarg;
                break;
            case 'l':
                // The language names a directory of the patch's texts.
                if (*optarg && !UPDTLanguageValid(optarg))
                    UPDT_ERR("updater: invalid language [%s], keep [%s]", optarg, o.language);
                else if (*optarg)
                    snprintf(o.language, sizeof o.language, "%s", optarg);
                break;
            default:
                invalidOption(optopt ? optopt : '?');
        }
    }
    return o;
}

// Build 7135 left "osmar-upgrade" in the package services' "custom" lists.
void resetCustomReason() {
    char build[16] = "";
    if (WLIBCFileGetKeyValue(UPDT_VERSION_FILE, "buildnumber", build, sizeof build, 0) <= 0) {
        UPDT_ERR("Failed to get build number [0x%04X %s:%d]", UPDT_CORE_ERR);
        return;
    }
    if (strcmp(build, kResetBuild) != 0) {
        UPDT_ERR("No need to reset reason for v.%s ", build);
        return;
    }
    UPDT_ERR("Start reset reason for v.%s ", build);
    PWLIBSZLIST services = WLIBCSzListAlloc(64);
    PWLIBSZLIST custom = WLIBCSzListAlloc(16);
    if (!services || !custom) {
        UPDT_ERR("Failed to alloc list [0x%04X %s:%d]", UPDT_CORE_ERR);
    } else if (WLIBServiceEnum(&services) < 0) {
        UPDT_ERR("Failed to enum service [0x%04X %s:%d]", UPDT_CORE_ERR);
    } else {
        for (int i = 0; i < services->nItem; i++) {
            const char *name = WLIBCSzListGet(services, i);
            if (!name || WLIBServiceIsPackage(name) != 1) continue;
            // One list serves all services in turn, so it has to be emptied first; otherwise
            // entries of the previous service could be written back to this one.
            WLIBCSzListRemoveAll(custom);
            if (WLIBServiceCfgConfigInfoGet(name, 128, &custom) < 0) {
                UPDT_ERR("Failed to get info of %s [0x%04X %s:%d]", name, UPDT_CORE_ERR);
                continue;
            }
            int at = WLIBCSzListFind(custom, kResetEntry);
            if (at < 0) continue;
            WLIBCSzListRemove(custom, at);
            if (WLIBServiceCfgConfigInfoSet(name, 128, custom) < 0)
                UPDT_ERR("Failed to reset %s [0x%04X %s:%d]", name, UPDT_CORE_ERR);
        }
    }
    // The calls above take the address of each pointer, so what is freed is what the variables
    // hold now. Either may be null when only one allocation succeeded.
    if (services) WLIBCSzListFree(services);
    if (custom) WLIBCSzListFree(custom);
}

// One whole update: its stage, the directory to return to, and whether the
// flash may be rolled back.
class WholeUpdate {
public:
    WholeUpdate(const Options &o, const char *program) : opts_(o), program_(program) {}
    ~WholeUpdate() {
        if (startDir_ >= 0) close(startDir_);
    }
    WholeUpdate(const WholeUpdate &) = delete;
    WholeUpdate &operator=(const WholeUpdate &) = delete;

    int run() {
        int code = steps();
        // A backup that the rollback could not put back is the only copy of
        // the old images: it stays for the next run.
        if (code == 0 || (reachedRollbackDecision_ && !restoreFailed_)) {
            std::string backup = std::string(g_updtRunState.volume) + "/" + UPDT_BACKUP_DIR_NAME;
            int rm = WLIBCExec("/bin/rm", "-rf", backup.c_str(), nullptr, nullptr);
            if (rm != 0) UPDT_ERR("fail to remove %s [%d]", backup.c_str(), rm);
        }
        // Code 1 means the starting directory could not be opened, so there is nowhere to return
        // to. If the return fails, even a finished update takes the failure path below with code
        // 2, and an earlier failure code is replaced as well.
        if (code != 1 && startDir_ >= 0 && fchdir(startDir_) != 0) code = 2;
        if (code == 0) {
            finalProgress();
            return 0;
        }
        resetCustomReason();
        char text[128];
        snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)", code);
        UPDT_ERR("%s", text);
        UPDTLog(text);
        // The letter tells how far the run came and the number is the negated code: a refused
        // patch gives 'A' with -21, a failed BIOS flash 'P' with -21.
        UPDTSetProgress(stage_, -code);
        return code;
    }

private:
    void finalProgress() { UPDTSetProgress(opts_.finalS ? 'S' : 'R', 0); }

    bool enterPatchDir() {
        if (chdir(patchDir_.c_str()) != 0) {
            UPDT_ERR("fail to chdir, errno = %d, %s", errno, strerror(errno));
            return false;
        }
        return true;
    }

    // The starting directory has to be opened before the first chdir. Returns 1 when that fails
    // and 3 when the patch directory cannot be entered; run treats 1 specially.
    int openStartAndPatchDir() {
        startDir_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (startDir_ < 0) {
            UPDT_ERR("fail to open current directory. errno=%d, %s", errno, strerror(errno));
            return 1;
        }
        std::string prog = program_;
        // "/volume1/upd@te/updater" gives "/volume1/upd@te". A bare "updater" has no slash, so the
        // volume's upd@te is taken, and "/updater" leaves an empty string, which becomes "/"
        // below. At most 255 characters are kept.
        size_t slash = prog.rfind('/');
        if (slash == std::string::npos)
            patchDir_ = std::string(g_updtRunState.volume) + "/upd@te";
        else
            patchDir_ = prog.substr(0, slash < 255 ? slash : 255);
        if (patchDir_.empty()) patchDir_ = "/";
        if (!enterPatchDir()) return 3;
        char abs[PATH_MAX];
        // Started as "./updater", the directory would be ".", which changes meaning with each
        // chdir; the absolute form stays usable for later returns and for the paths built from it.
        if (getcwd(abs, sizeof abs)) patchDir_ = abs;
        return 0;
    }

    // The small update is tested first, so it wins if both flags are set. Only the last path fills
    // patch_; in the other two it stays zeroed when steps hands it to the staging.
    int check() {
        if (g_updtRunState.smallUpdate) return UPDTCheckSmallUpdate();
        if (g_updtRunState.groupUpdate) return 0;
        int code = UPDTAnalyzePatch(g_updtRunState.networkInstall, &patch_);
        if (code != 0)
            UPDT_ERR("fail to analyze, error = %d, %s", code, "analysis refused the patch");
        return code;
    }

    // The tool is optional: without it nothing happens, and if it fails the update still goes on.
    // It gets the patch directory and the volume as its arguments.
    void runManutil() {
        std::string path = patchDir_ + "/" + kManutil;
        if (!updt::exists(path)) return;
        UPDT_ERR("%s exist, execute %s", kManutil, path.c_str());
        // What runs is the file its list vouched for, copied where only root writes.
        std::string copy = updt::runnableCopy(kManutil);
        if (copy.empty() || WLIBCExec(copy.c_str(), patchDir_.c_str(), g_updtRunState.volume,
                                      nullptr, nullptr) != 0)
            UPDT_ERR("Fail to execute %s", path.c_str());
    }

    // Steps of the flash phase; a failure that calls for the rollback sets it.
    int flash() {
        UPDT_ERR("==== Start flash update ====");
        UPDT_ERR("This is X86 platform");
        // A run killed while it held the boot partition left it mounted.
        KESTBootStaleMountClear();
        for (const char *legacy : {"i211Tools.tgz", "i211-tools.txz", "realtek-r8168-pg-tools.txz"})
            if (UPDTRemoveBootFile(legacy) < 0) return 21;
        count_ = UPDTBootImageTable(table_);
        UPDT_ERR("The KestBoot partitions exist.");
        if (!enterPatchDir()) return 3;
        UPDTSetProgress('A', 10);
        stage_ = 'P';
        UPDTSetProgress('P', 0);
        if (KESTRedBootUpdCheckAndApply() != 0) return 19;
        int rollback = 0;
        int code = UPDTFlashBootPartition(table_, count_, &rollback);
        // Only the fifth failed verification reaches the rollback decision; an
        // earlier failure (the backup, the install, a mount) keeps "kestb@ckup",
        // the one copy of the old images should the restore have missed any.
        reachedRollbackDecision_ = code == 0 || rollback != 0;
        if (code != 0) {
            rollback_ = rollback != 0;
            return code;
        }
        UPDTSetProgress('P', 80);
        int groupFailed = 0;
        code = UPDTUpdateFactoryPartition(&groupFailed);
        if (code != 0) {
            // groupFailed marks a failure that keeps its own code and asks for no rollback; every
            // other failure of this call is rolled back and returned as 21.
            if (groupFailed) return code;
            UPDT_ERR("fail to upgrade factory partition");
            rollback_ = true;
            return 21;
        }
        if (g_updtRunState.groupUpdate && updt::exists(".update_kestboot1") &&
            UPDTSpecialUpdateFactoryPartition() != 0)
            return 21;
        // Three outcomes matter: -1 asks for the rollback, 1 reports 90 and waits five seconds
        // before going on, and anything else goes straight to 100.
        int bios = UPDTUpdateBios();
        if (bios == -1) {
            UPDT_ERR("fail to upgrade BIOS");
            rollback_ = true;
            return 21;
        }
        if (bios == 1) {
            UPDTSetProgress('P', 90);
            updt::sleepSeconds(5);
        }
        UPDTSetProgress('P', 100);
        UPDT_ERR("==== Finish flash update ====");
        return 0;
    }

    // Does nothing unless a step asked for it. After a skipped flash table_ was never filled, so
    // there is nothing to put back. The partition has to be mounted before the images are
    // restored; if either fails, restoreFailed_ makes run keep the backup. A failed BIOS rollback
    // is only logged, and a failed restore still goes on to unmount and to remove the upgrade
    // files.
    void rollback() {
        if (!rollback_ || g_updtRunState.groupUpdate || flashSkipped_) return;
        if (KESTBootPartition2Mount() < 0) {
            UPDT_ERR("fail to rollback flash (mount)");
            restoreFailed_ = true;
            return;
        }
        if (!UPDTRollbackBios()) UPDT_ERR("fail to rollback bios");
        if (UPDTRestoreBootImages(table_, count_) != 0) {
            UPDT_ERR("fail to rollback flash (restore)");
            restoreFailed_ = true;
        }
        if (KESTBootPartition2Umount() < 0) UPDT_ERR("fail to rollback flash (unmount)");
        UPDTRemoveUpgradeFiles();
    }

    // A run that cannot go on leaves no unfinished update behind it: the boot
    // partition goes back to the images a killed run had backed up.
    int undoUnfinished(int code) {
        if (g_updtRunState.groupUpdate) return code;
        // A positive result means images were put back, a negative one that this failed; 0 adds no
        // message. The code passed in comes back unchanged, so the run still ends with the reason
        // it stopped for.
        int undone = UPDTUndoUnfinishedUpdate();
        std::string text;
        if (undone > 0)
            text =
                "The update that did not finish cannot go on: the boot partition holds the "
                "old images again.";
        else if (undone < 0)
            text =
                "The update that did not finish cannot go on and the boot partition could not "
                "be put back: the backup of its old images is kept for the next run.";
        if (!text.empty()) {
            UPDT_ERR("%s", text.c_str());
            UPDTLog(text.c_str());
        }
        return code;
    }

    // Refusals before the flash go through undoUnfinished, later failures through rollback, which
    // decides from the flags whether to act. A failure to open or enter a directory at the start
    // returns at once, with neither.
    int steps() {
        int code = openStartAndPatchDir();
        if (code != 0) return code;
        // What a killed run staged goes back into the patch first: the list
        // names it there.
        if (!g_updtRunState.groupUpdate) UPDTResumeStaging();
        // Nothing of the patch runs, nor is flashed or staged, before its list vouches for it.
        if (UPDTVerifyPatchTrust(".", kTrustedFiles) != 0) return undoUnfinished(21);
        if ((code = check()) != 0) return undoUnfinished(code);
        runManutil();
        // A marker in the patch directory skips the whole flash phase; the stage then goes from
        // 'A' to 'C' and rollback stays out of action.
        if (updt::exists(patchDir_ + "/noflashupdate")) {
            UPDT_ERR("==== Skip flash update ====");
            flashSkipped_ = true;
        } else if ((code = flash()) != 0) {
            rollback();
            return code;
        }
        stage_ = 'C';
        // From here run may remove the backup even if staging fails, except when the restore did
        // not succeed.
        reachedRollbackDecision_ = true;
        int rollbackNeeded = 0;
        code = UPDTPostFlashInstall(&patch_, &opts_.install, &rollbackNeeded);
        if (code != 0) {
            rollback_ = rollbackNeeded != 0;
            rollback();
            return code;
        }
        const char done[] =
            "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
        finalProgress();
        UPDT_ERR("%s", done);
        UPDTLog(done);
        return 0;
    }

    Options opts_;
    const char *program_;
    int startDir_ = -1;
    std::string patchDir_;
    char stage_ = 'A';
    bool reachedRollbackDecision_ = false;
    bool rollback_ = false;
    bool flashSkipped_ = false;
    bool restoreFailed_ = false;
    UPDTPatchVersionInfo patch_ = {};
    UPDTPatchFile table_[UPDT_BOOT_IMAGE_COUNT] = {};
    int count_ = 0;
};

int dispatch(const Options &o, const char *program) {
    if (o.mode == 'd') {
        if (!g_updtRunState.networkInstall) {
            UPDT_ERR("Bad parameters: is network install: %d", g_updtRunState.networkInstall);
            return -1;
        }
        return UPDTCheckDisk(o.modeArg.c_str());
    }
    if (o.mode == 'a') {
        std::string dir = o.modeArg + "/.kest/patch";
        if (KESTBootVerifyPatch(dir.c_str()) == 0) return 0;
        UPDT_ERR("fail to verify recover patch at %s", dir.c_str());
        return -1;
    }
    if (!g_updtRunState.networkInstall && o.mode == 'p')
        return UPDTPreUpdateCheck(program, o.language);
    if (!g_updtRunState.networkInstall && o.mode == 'k') return UPDTRunHooks(o.modeArg == "pre");
    WholeUpdate update(o, program);
    return update.run();
}

}  // namespace

int main(int argc, char **argv) {
    updt::removeLeftoverRunDirs();
    // Has to come before parse, because -g reads it.
    g_updtRunState.emmcBootSupport = WLIBCConfDefaultKeyIsYes("support_emmc_boot") == 1;
    UPDT_ERR("Start of the updater...");
    UPDTLog("Start of the update...");
    Options opts = parse(argc, argv);
    // No /initrd is taken as a network install. dispatch depends on this, so it has to be set
    // before that call.
    g_updtRunState.networkInstall = !updt::exists("/initrd");
    if (g_updtRunState.networkInstall && updt::exists("/usr/kest/etc/rc.d/J30DisableNCQ.sh") &&
        system("/usr/kest/etc/rc.d/J30DisableNCQ.sh") == 0)
        UPDT_ERR("Disable NCQ done");
    return exitCode(dispatch(opts, argv[0]));
}
