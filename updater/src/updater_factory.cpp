// The factory partition (EFI loader, startup script, flash-image updater) and
// the BIOS image, brought up to date in the flash phase or alone with -f and
// -b. Every command runs from an argument vector in the patch directory.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "kestcore/boot.h"
#include "kestcore/file.h"
#include "kestcore/hardware.h"
#include "kestcore/patch.h"
#include "updater/updater_flash.h"
#include "updater_checked.h"
#include "updater_files.h"
#include "updater_internal.h"
#include "updater_run.h"

static const char kSource[] = "updater.c";

namespace {

const char kLoader[] = "KestBootLoader.efi";
const char kStartup[] = "startup.nsh";
const char kFlashUpdater[] = "FvUpdateSpi.efi";
const char kGrubVer[] = "GRUB_VER";
const char kEfiBoot[] = "EFI/boot/";
const char kList[] = KEST_CHECKSUM_LIST_NAME;
const char kBootMnt[] = KEST_BOOT_MOUNT_POINT;
const int kFactoryTries = 5;

// Models whose flash-image updater the update may replace, and the model that
// always keeps the old BIOS threshold.
const char *const kFlashImageModels[] = {"TWN1000", "TWN1500", "TWN2400", "TWN3600"};
const char kBiosFixedModel[] = "TWN800";

// True also when text is longer: "TWN1000" matches a model such as "TWN1000X", but "TWN100" does
// not match the prefix "TWN1000".
bool hasPrefix(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool onFlashImageList(const char *model) {
    for (const char *name : kFlashImageModels)
        if (hasPrefix(model, name)) return true;
    return false;
}

std::string onPartition(const char *rel) { return std::string(kBootMnt) + "/" + rel; }

const mode_t kFileMode = 0644;

// The patch file name as its list vouched for it, written as rel on the
// mounted partition (never through a link there).
bool copyFromPatch(const char *name, const std::string &rel) {
    // checkedPatch looks at the working directory, so the process must be in the patch directory.
    // A patch that fails its check, or a file changed since, gives no source descriptor, and
    // nothing on the partition is touched. The partition must already be mounted.
    const updt::CheckedDir *patch = updt::checkedPatch();
    updt::Fd src(patch ? patch->open(name) : -1);
    updt::Fd partition(updt::openDir(kBootMnt));
    return src.get() >= 0 && partition.get() >= 0 &&
           updt::copyInto(src.get(), partition.get(), rel, kFileMode);
}

// "GRUB_VERSION" of file within 1..99, else bad.
int grubVersion(const std::string &file, int bad, bool *readFailed) {
    // The value "7" gives 7, while "0", "100" and "abc" give bad without setting readFailed. That
    // flag is set only when the key cannot be read, and it is never cleared here, so the caller
    // must initialize it.
    char value[16] = "";
    if (WLIBCFileGetKeyValue(file.c_str(), "GRUB_VERSION", value, sizeof value, 0) <= 0) {
        *readFailed = true;
        return bad;
    }
    int v = atoi(value);
    return v >= 1 && v <= 99 ? v : bad;
}

// Mounts and unmounts the partition itself, so it must not run inside another mount. The fallback
// 9999 lies above any valid new version (99 at most), so a version that could not be read never
// makes the loader look outdated.
int oldGrubVersion() {
    if (KESTBootPartition1Mount() < 0) {
        UPDT_ERR("Failed to mount factory partition");
        return 9999;
    }
    int old = 9999;
    std::string onPart = onPartition(kGrubVer);
    bool readable = true;
    if (!updt::exists(onPart)) {
        UPDT_ERR("GRUB version file %s does not exist", onPart.c_str());
        if (updt::exists(kGrubVer)) {
            // With no version file on the partition, the patch's own is put there and then read
            // back. Old and new are then equal, and the version comparison does not ask for a new
            // loader.
            if (!copyFromPatch(kGrubVer, kGrubVer)) readable = false;
        } else {
            UPDT_ERR("new GRUB version file does not exist");
            readable = false;
        }
    }
    if (readable) {
        bool failed = false;
        old = grubVersion(onPart, 9999, &failed);
        if (failed) UPDT_ERR("Failed to get old GRUB version");
    }
    if (KESTBootPartition1Umount() < 0) UPDT_ERR("Failed to unlock factory partition");
    return old;
}

// On failure the result is -1, which is below anything oldGrubVersion returns, so "old < new" is
// false and the version gives no reason to replace the loader.
int newGrubVersion() {
    if (!updt::exists(kGrubVer)) {
        UPDT_ERR("GRUB version file does not exist");
        return -1;
    }
    // Read from the file its list vouched for.
    const updt::CheckedDir *patch = updt::checkedPatch();
    updt::Fd file(patch ? patch->open(kGrubVer) : -1);
    bool failed = file.get() < 0;
    // The key reader wants a path, so it gets the descriptor's entry in /proc/self/fd and reads
    // the checked file instead of looking up the name again.
    int v = failed ? -1 : grubVersion("/proc/self/fd/" + std::to_string(file.get()), -1, &failed);
    if (failed) UPDT_ERR("Failed to get build number");
    return v;
}

// The patch list's line of name, added to lines.
bool takeLine(const char *name, std::string *lines) {
    // The line is copied from the checked patch's list, so the list written to the partition
    // carries the sums the patch was checked with. Lines are appended; the caller clears the
    // string when it starts another list.
    const updt::CheckedDir *patch = updt::checkedPatch();
    const updt::CheckedFile *f = patch ? patch->find(name) : nullptr;
    if (!f) {
        UPDT_ERR("Failed to get checksum, Error[%d]", 1);
        return false;
    }
    *lines += f->entry.line();
    return true;
}

// Steps 7 to 9 on the mounted factory partition.
int replaceFactoryFiles(int build, int oldGrub, int newGrub, int startupBuild, int flashBuild) {
    // Returns a set of UPDT_FACTORY_ flags for what was replaced, 0 for nothing, or -1. The
    // partition must be mounted by the caller, who also unmounts it on every return. Each step
    // takes its list line before it copies, so an unlisted file ends the run before that step has
    // written anything.
    updt::Fd partition(updt::openDir(kBootMnt));
    if (partition.get() < 0) return -1;
    std::string lines;
    int result = 0;
    // Either an old system build or an old loader version is enough. With build 5600, versions 3
    // and 5 replace the loader while 5 and 5 do not; with build 5598 it is replaced whatever the
    // versions say.
    if (build < 5599 || oldGrub < newGrub) {
        if (!takeLine(kLoader, &lines)) return -1;
        if (!updt::makeDirsBeneath(partition.get(), kEfiBoot) ||
            !copyFromPatch(kLoader, std::string(kEfiBoot) + kLoader)) {
            UPDT_ERR("Failed to update GRUB, Error[%d]", errno);
            result = 0;
        } else if (!updt::writeInto(lines, partition.get(), std::string(kEfiBoot) + kList,
                                    kFileMode)) {
            UPDT_ERR("Failed to update checksum, Error[%d]", errno);
            result = -1;
        } else {
            // Written last, so the version on the partition rises only once the loader and its
            // list are in place. Written earlier, it would make a half-finished update look
            // current to the next run.
            copyFromPatch(kGrubVer, kGrubVer);
            result = UPDT_FACTORY_GRUB;
        }
    }
    // A build of 2215 replaces the script and 2216 does not. The caller passes 2216 to skip this
    // step when the patch has no startup script.
    if (startupBuild < 2216) {
        lines.clear();
        if (!takeLine(kStartup, &lines)) return -1;
        if (!copyFromPatch(kStartup, kStartup)) {
            UPDT_ERR("Failed to update EFI startup script, Error[%d]", errno);
        } else if (!updt::writeInto(lines, partition.get(), kList, kFileMode)) {
            UPDT_ERR("Failed to update checksum, Error[%d]", errno);
            result = -1;
        } else {
            result |= UPDT_FACTORY_STARTUP;
        }
    }
    // The caller passes 3761 to skip this step, when the patch lacks the file or the model is not
    // on the list.
    if (flashBuild <= 3760) {
        // Appended to the startup script's line when that was just replaced.
        if (result < UPDT_FACTORY_STARTUP) lines.clear();
        if (!takeLine(kFlashUpdater, &lines)) return -1;
        if (!copyFromPatch(kFlashUpdater, kFlashUpdater)) {
            UPDT_ERR("Failed to update flash image updater, Error[%d]", errno);
            return result;
        }
        result |= UPDT_FACTORY_FLASH_UPDATER;
        // writeInto replaces the whole list, so it names just what lines holds. With both files in
        // the patch and a listed model, build 2000 replaces both and the list gets two lines;
        // build 3000 replaces only the flash updater and the list gets one.
        if (!updt::writeInto(lines, partition.get(), kList, kFileMode)) {
            UPDT_ERR("Failed to update checksum, Error[%d]", errno);
            result = -1;
        }
    }
    return result;
}

}  // namespace

// Gives -1 when the key cannot be read. Text that does not start with a number becomes 0, which
// callers treat as a very old build.
int UPDTSystemBuild(void) {
    char build[16] = "";
    if (WLIBCFileGetKeyValue(UPDT_VERSION_FILE, "buildnumber", build, sizeof build, 0) <= 0)
        return -1;
    return atoi(build);
}

// Decides from model, build and the files present which steps may run, then has
// replaceFactoryFiles do them. The file names are relative, so the patch must be the working
// directory. Returning 0 covers both "nothing to do" and a precondition that failed, and the
// caller does not retry on it.
int UPDTUpdateFactoryImages(void) {
    char model[32] = "";
    if (KESTHwVersionGet(model, sizeof model) < 0) {
        UPDT_ERR("Failed to get HW version");
        return 0;
    }
    bool loader = updt::exists(kLoader);
    int oldGrub = 0;
    if (!loader) {
        UPDT_ERR("GRUB upgrade needed file does not exist");
        // Far above the highest new version of 99, so the version comparison cannot ask for a
        // loader that the patch does not have.
        oldGrub = 5599;
    }
    int build = UPDTSystemBuild();
    // Both defaults sit just past their step's limit (below 2216, up to 3760), so a step stays off
    // until the real build is put in.
    int startupBuild = 2216;
    int flashBuild = 3761;
    if (!updt::exists(kStartup)) UPDT_ERR("Efi startup script upgrade needed file does not exist");
    if (!updt::exists(kFlashUpdater))
        UPDT_ERR("Flash-image-updater upgrade needed file does not exist");
    if (build < 0) {
        UPDT_ERR("Failed to get build number");
        return 0;
    }
    if (updt::exists(kStartup)) startupBuild = build;
    if (updt::exists(kFlashUpdater) && onFlashImageList(model)) flashBuild = build;
    // Must come before the mount below, because oldGrubVersion does its own mount and unmount.
    if (loader) oldGrub = oldGrubVersion();
    int newGrub = newGrubVersion();
    if (KESTBootPartition1Mount() < 0) {
        UPDT_ERR("Failed to mount factory partition");
        return 0;
    }
    int result = replaceFactoryFiles(build, oldGrub, newGrub, startupBuild, flashBuild);
    if (KESTBootPartition1Umount() < 0) UPDT_ERR("Failed to unlock boot partition");
    return result;
}

// Takes the flags from UPDTUpdateFactoryImages and checks only the lists that update has
// rewritten. The partition must be mounted; the caller also unmounts it.
int KESTFactoryVerifyPatch(int updated) {
    if (updated == 0) {
        UPDT_ERR("%s(%d): invalid parameters.", __func__, __LINE__);
        return -1;
    }
    bool ok = true;
    if (updated & UPDT_FACTORY_GRUB)
        ok = KESTChecksumListVerify(onPartition(kEfiBoot).c_str()) == 0;
    // The startup script and the flash updater share the list in the partition's root, so one
    // check covers both. The comparison relies on both their flags being numbered above the
    // loader's.
    if (ok && updated >= UPDT_FACTORY_STARTUP) ok = KESTChecksumListVerify(kBootMnt) == 0;
    if (!ok) {
        syslog(LOG_ERR, "%s(%d): fail to verify checksum.", __func__, __LINE__);
        return -1;
    }
    return 0;
}

// Makes up to five rounds of update, remount and verify. Returns 0 when nothing was replaced or
// the files verify, otherwise 21 or the negative code of the last failed update.
int UPDTUpdateFactoryPartition(int *groupFailed) {
    if (!groupFailed) {
        UPDT_ERR("Error parameter");
        return 21;
    }
    *groupFailed = 0;
    int result = 21;
    for (int attempt = 1; attempt <= kFactoryTries; attempt++) {
        int r = UPDTUpdateFactoryImages();
        if (r == 0) return 0;
        if (r < 0) {
            syslog(LOG_INFO, "%s:%d failed to update factory partition, retry %d", kSource,
                   __LINE__, attempt);
            result = r;
            continue;
        }
        if (KESTBootPartition1Mount() < 0) {
            UPDT_ERR("Failed to mount factory partition");
            result = 21;
            continue;
        }
        if (KESTFactoryVerifyPatch(r) == 0) {
            KESTBootPartition1Umount();
            return 0;
        }
        // Released before the next round, since UPDTUpdateFactoryImages mounts the partition again
        // itself.
        KESTBootPartition1Umount();
        UPDT_ERR("failed to verify images, retry %d", attempt);
        result = 21;
        // In a group update the first failed verification is final: the caller learns of it
        // through groupFailed, and no further round is made. Failed updates and mounts are still
        // retried.
        if (g_updtRunState.groupUpdate) {
            *groupFailed = 1;
            return 21;
        }
    }
    KESTBootPartition1Umount();
    return result;
}

// Copies three boot files without looking at versions or builds, and without writing a checksum
// list. The first failure ends the round, and the next one copies all three again, which does no
// harm because each copy replaces its target.
int UPDTSpecialUpdateFactoryPartition(void) {
    struct Copy {
        const char *file;
        std::string dest;
    };
    const Copy copies[] = {{"rd.gz", "rd.gz"},
                           {"zImage", "zImage"},
                           {"grub.conf", std::string(kEfiBoot) + "grub.conf"}};
    for (int attempt = 1; attempt <= kFactoryTries; attempt++) {
        bool ok = KESTBootPartition1Mount() >= 0;
        if (!ok) UPDT_ERR("Failed to mount factory partition");
        for (const Copy &c : copies) {
            if (!ok) break;
            if (!copyFromPatch(c.file, c.dest)) {
                UPDT_ERR("Failed to update %s on kestboot1", c.file);
                ok = false;
            }
        }
        if (KESTBootPartition1Umount() < 0) UPDT_ERR("Failed to unlock factory partition");
        if (ok) return 0;
        syslog(LOG_INFO, "%s:%d failed to specially update factory partition, retry %d", kSource,
               __LINE__, attempt);
    }
    UPDT_ERR("fail to specially upgrade factory partition");
    return 21;
}

namespace {

// Closes the device on every return path of UPDTUpdateBios. Copying is forbidden because two
// objects would close the same descriptor.
class BiosDevice {
public:
    BiosDevice() : fd_(KESTBiosOpen()) {}
    ~BiosDevice() {
        if (fd_ >= 0) close(fd_);
    }
    BiosDevice(const BiosDevice &) = delete;
    BiosDevice &operator=(const BiosDevice &) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Acts only when the setting reads "no". Failures are logged and not returned, so they do not stop
// the BIOS update. The marker file touched here is the one UPDTRollbackBios removes.
void enableRCPower() {
    UPDT_ERR("Enable RC Power");
    char value[16] = "";
    if (WLIBCFileGetKeyValue(UPDT_KESTINFO_FILE, "enableRCPower", value, sizeof value, 0) < 0) {
        UPDT_ERR("Failed to get RCPower status...");
        return;
    }
    if (strcmp(value, "no") != 0) return;
    UPDT_ERR("Set RCpower on");
    if (KESTHwCommandSend(0x5500, 0, nullptr) < 0) UPDT_ERR("Failed to set RCPower to on");
    if (WLIBCFileTouch(UPDT_RCPOWER_MARKER) < 0) UPDT_ERR("Fail to touch file for enable RCPower");
}

}  // namespace

// Returns 0 when the BIOS is current, 1 when a new image was placed, 2 when the copy failed and -1
// for any earlier failure. UPDT_ERR also carries progress messages here, so a line from it does
// not by itself mean an error.
int UPDTUpdateBios(void) {
    const char *image = "bios.ROM";
    char revision[16] = "";
    if (KESTExternalHwRevisionGet(revision, sizeof revision) < 0) {
        UPDT_ERR("find no hw revision file, assuming the first revision.");
    } else if (strcmp(revision, "r2") == 0) {
        image = "bios_r2.ROM";
        if (!updt::exists(image)) {
            UPDT_ERR("BIOS upgrade needed file is not exist");
            return -1;
        }
    }
    if (!updt::exists(image)) {
        UPDT_ERR("Bios upgrade needed file does not existed");
        return -1;
    }
    int build = UPDTSystemBuild();
    if (build < 0) {
        UPDT_ERR("Failed to get build number");
        return -1;
    }
    char model[32] = "";
    if (KESTHwVersionGet(model, sizeof model) < 0) {
        UPDT_ERR("Failed to get HW version");
        return -1;
    }
    BiosDevice bios;
    if (bios.fd() < 0) {
        UPDT_ERR("Read kestbios fail!");
        return -1;
    }
    int scratch = 0;
    int answer = ioctl(bios.fd(), KEST_BIOS_QUERY, &scratch);
    // Builds below the threshold get the new image. Build 3000 is current when the query answers 2
    // (limit 2656) but is updated otherwise (limit 3761). A failed ioctl gives -1 and so counts as
    // "not 2".
    int threshold = answer == 2 ? 2656 : 3761;
    if (hasPrefix(model, kBiosFixedModel)) threshold = 3761;
    if (threshold <= build) {
        UPDT_ERR("BIOS is up to date");
        return 0;
    }
    if (KESTBootPartition2Mount() < 0) {
        UPDT_ERR("Failed to mount boot partition");
        return -1;
    }
    int result = 1;
    // Whichever image was chosen, it is stored as bios.ROM, so the rollback has a single name to
    // remove.
    if (!copyFromPatch(image, "bios.ROM")) {
        UPDT_ERR("Failed to move bios rom, Err[%d]", errno);
        // Positive, so neither a failure nor a new image.
        result = 2;
    }
    UPDT_ERR("Current HW Revision=%s", revision);
    if (answer != 2) enableRCPower();
    if (KESTBootPartition2Umount() < 0)
        UPDT_ERR("Failed to unlock boot partition");
    else
        UPDT_ERR("BIOS upgrade finished!");
    return result;
}

// Returns 1 on success and 0 on failure, unlike UPDTUpdateBios. It mounts nothing, so the boot
// partition must already be mounted at kBootMnt. The steps run in order and the first failure ends
// the rollback.
int UPDTRollbackBios(void) {
    UPDT_ERR("Recover the RCpower setting");
    char value[16] = "";
    if (WLIBCFileGetKeyValue(UPDT_KESTINFO_FILE, "enableRCPower", value, sizeof value, 0) < 0) {
        UPDT_ERR("Failed to get RCPower status...");
        return 0;
    }
    // The stored setting still reads "no" if power was switched on only for the update, so this is
    // the case in which it is switched off again.
    if (strcmp(value, "no") == 0) {
        if (KESTHwCommandSend(0x5600, 0, nullptr) < 0) {
            UPDT_ERR("Failed to set RCPower off");
            return 0;
        }
        UPDT_ERR("Set RCPower off");
    }
    if (unlink(UPDT_RCPOWER_MARKER) < 0) {
        UPDT_ERR("Can't remove %s", UPDT_RCPOWER_MARKER);
        return 0;
    }
    UPDT_ERR("Remove new bios ROM");
    updt::Fd partition(updt::openDir(kBootMnt));
    if (partition.get() < 0 || !updt::removeBeneath(partition.get(), "bios.ROM")) {
        UPDT_ERR("Fail to remove new bios ROM");
        return 0;
    }
    return 1;
}
