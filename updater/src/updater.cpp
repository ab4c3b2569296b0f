// The updater's steps before and during the flash: the patch analysis with
// its space checks, the small-update and disk checks, and the boot
// partition's image table, backup, install, verification and restore.
#include "updater/updater.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "kestcore/boot.h"
#include "kestcore/conf.h"
#include "kestcore/file.h"
#include "kestcore/fs.h"
#include "kestcore/list.h"
#include "kestcore/patch.h"
#include "kestcore/proc.h"
#include "kestcore/volume.h"
#include "updater_internal.h"

static const char kSource[] = "updater.c";

namespace {

const char kBootMnt[] = KEST_BOOT_MOUNT_POINT;
const char kListName[] = KEST_CHECKSUM_LIST_NAME;
const long long kSpareKB = 10240;
const unsigned long long kResizableStartAbove = 1333331;
const long long kResizedSystemKB = 361431;
const int kLastBuildWithPackageCheck = 7277;
const int kFlashTries = 5;
const unsigned kVerifyWaitSeconds = 5;

// Unmounts "/tmpRoot" when it leaves scope in network-install mode.
class RootMountScope {
public:
    explicit RootMountScope(int networkInstall) : active_(networkInstall) {}
    ~RootMountScope() {
        if (active_) UPDTUmount(UPDT_ROOT_MOUNT_POINT);
    }
    RootMountScope(const RootMountScope &) = delete;
    RootMountScope &operator=(const RootMountScope &) = delete;

private:
    int active_;
};

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string bootPath(const char *name) { return std::string(kBootMnt) + "/" + name; }

std::string backupDir() { return std::string(g_updtRunState.volume) + "/" + UPDT_BACKUP_DIR_NAME; }

long long systemPartitionKB() {
    if (WLIBCConfSupportRaid()) {
        int fd = open("/dev/md0", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            UPDT_ERR("Failed to open [%s]", "/dev/md0");
            return -1;
        }
        unsigned long long bytes = 0;
        int rc = ioctl(fd, BLKGETSIZE64, &bytes);
        close(fd);
        if (rc != 0) {
            UPDT_ERR("Failed to ioctl get size [BLKGETSIZE64]");
            return -1;
        }
        return static_cast<long long>(bytes / 1024);
    }
    unsigned long long start = 0;
    unsigned int id = 0;
    long long sectors = RCPartitionConfigs(1, "/dev/sda", &start, &id);
    if (sectors < 0) {
        UPDT_ERR("RCPartitionConfigs(/dev/sda1) failed");
        return -1;
    }
    if (UPDTIsSystemPartitionResizable(static_cast<unsigned long long>(sectors)))
        return kResizedSystemKB;
    return sectors / 2;
}

}  // namespace

int UPDTIsSystemPartitionResizable(unsigned long long sectors) {
    unsigned long long start = 0;
    unsigned int id = 0;
    if (RCPartitionConfigs(3, "/dev/sda", &start, &id) < 0) {
        UPDT_ERR("RCPartitionConfigs(/dev/sda3) failed");
        return 0;
    }
    if (start <= kResizableStartAbove) {
        UPDT_ERR("System Partition is not resizeable. (%llu)", start);
        return 0;
    }
    return sectors == 530082 || sectors == 273042;
}

int UPDTCheckSystemPartitionSize(long long neededKB) {
    long long haveKB = systemPartitionKB();
    if (haveKB < 0) return 0;
    if (haveKB < neededKB + kSpareKB) {
        UPDT_ERR("System Partition is not sufficient. (%lu < %lld)",
                 static_cast<unsigned long>(haveKB), neededKB + kSpareKB);
        return 0;
    }
    return 1;
}

namespace {

// Room for the packages twice over on an internal volume; caller names the check in the log.
int checkPackageSpace(const char *caller, long long packageExtractKB) {
    const unsigned long long neededKB = 2ULL * static_cast<unsigned long long>(packageExtractKB);
    PWLIBSZLIST paths = WLIBCSzListAlloc(1024);
    KESTFS_MOUNT_FILTER filter = {"/volume", KESTFS_MOUNT_RW};
    if (!paths || KESTFSPathEnum(&filter, &paths) < 0) {
        UPDT_ERR("Failed to enumerate file system path, errno=%d \n", errno);
        WLIBCSzListFree(paths);
        return -1;
    }
    int internal = 0;
    bool roomy = false;
    for (int i = 0; i < paths->nItem; i++) {
        const char *path = WLIBCSzListGet(paths, i);
        KESTVolumeId id;
        if (KESTVolumePathParse(path, &id) != 1 || id.location != DEV_LOC_INTERNAL) continue;
        internal++;
        if (KESTFSGetFSAvailSize(path) / 1024 > neededKB) roomy = true;
    }
    int mounted = paths->nItem;
    WLIBCSzListFree(paths);
    int err = 0;
    if (internal > 0) {
        UPDT_ERR("[%s] Find [%d] internal volume, external volume count= [%d]", caller, mounted,
                 mounted - internal);
        if (!roomy) {
            char text[160];
            snprintf(text, sizeof text,
                     "Insufficient capacity for update. Please make sure the volume has at least "
                     "%.2f MB available.",
                     static_cast<double>(neededKB / 1024 + 1));
            UPDTSetMessage(text);
            err = -1;
        }
    }
    UPDT_ERR("%s, err=%d", caller, err);
    return err;
}

}  // namespace

int CheckPackageSize(long long packageExtractKB) {
    return checkPackageSpace("CheckPackageSize", packageExtractKB);
}

int CheckPackageSizeFullVolume(long long packageExtractKB) {
    return checkPackageSpace("CheckPackageSizeFullVolume", packageExtractKB);
}

namespace {

// Network install: the system on disk against the patch, same build
// allowed. The patch record is read from patchDir unless known.
int gateSystemOnDisk(const char *patchDir, const UPDTPatchVersionInfo *known) {
    char device[64] = "";
    if (KESTDiskSysDevicePathGet(device, sizeof device) != 0 || UPDTMountRoot(device) != 0) {
        UPDT_ERR("fail to mount root partition at %s", UPDT_ROOT_MOUNT_POINT);
        return UPDT_ERR_MOUNT_ROOT;
    }
    UPDTVersionInfo sys = {};
    int err = 0;
    // A system that cannot be read is being installed afresh.
    if (UPDTGetSystemInfo(UPDT_ROOT_MOUNT_POINT, &sys, &err) != 0) return 0;
    UPDTPatchVersionInfo read = {};
    if (!known) {
        if (UPDTGetPatchInfo(patchDir, &read, &err) != 0) return err;
        known = &read;
    }
    if (UPDTCheckVersion(&sys, known, 1, 1, &err) != 0) return err;
    return 0;
}

}  // namespace

int UPDTAnalyzePatch(int networkInstall, UPDTPatchVersionInfo *patch) {
    if (!patch) return -1;
    RootMountScope rootMount(networkInstall);
    int err = 0;
    if (UPDTGetPatchInfo(".", patch, &err) != 0) return err;
    if (!UPDTCheckSystemPartitionSize(patch->extractsize)) {
        UPDTSetMessage(
            "System volume is insufficient to extract upgrade patch, please backup all files and "
            "restore to factory default.");
        return UPDT_ERR_NO_SPACE;
    }
    UPDTVersionInfo sys = {};
    if (UPDTGetSystemInfo("/", &sys, &err) != 0) return err;
    if (UPDTCheckVersion(&sys, patch, networkInstall, 0, &err) != 0) return err;
    if (!updt::sameUnique(sys.unique, patch->unique)) {
        UPDT_ERR("Org Unique = [%s], New Unique=[%s]", sys.unique, patch->unique);
        return UPDT_ERR_OTHER_MODEL;
    }
    if (sys.build <= kLastBuildWithPackageCheck && CheckPackageSize(patch->packageextractsize) != 0)
        return UPDT_ERR_NO_SPACE;
    if (networkInstall) return gateSystemOnDisk(nullptr, patch);
    return 0;
}

int UPDTCheckSmallUpdate(void) {
    UPDTVersionInfo sys = {};
    int err = 0;
    bool ok = UPDTGetSystemInfo("/", &sys, &err) == 0;
    if (ok) {
        struct stat st;
        if (stat("VERSION", &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
            !(st.st_mode & S_IRUSR)) {
            UPDT_ERR("the file [%s] is not exist", "VERSION");
            ok = false;
        }
    }
    char unique[129] = "";
    if (ok && WLIBCFileGetKeyValue("VERSION", "unique", unique, sizeof unique, 0) <= 0) {
        UPDT_ERR("Fail to Read Patch Unique");
        ok = false;
    }
    if (ok && !updt::sameUnique(sys.unique, unique)) {
        UPDT_ERR("Org Unique = [%s], New Unique=[%s]", sys.unique, unique);
        ok = false;
    }
    if (ok) return 0;
    UPDT_ERR("fail to analyze smallupdate Unique");
    return UPDT_ERR_OTHER_MODEL;
}

int UPDTCheckDisk(const char *patchDir) {
    if (!patchDir) return -1;
    RootMountScope rootMount(1);
    return gateSystemOnDisk(patchDir, nullptr);
}

// ---- boot partition steps ----

namespace {

const UPDTPatchFile kBootImages[UPDT_BOOT_IMAGE_COUNT] = {
    {"zImage", "zImage", 0, 0, 1, 0, 0},     {"rd.gz", "rd.gz", 0, 0, 1, 0, 0},
    {"vendor", "vender", 0, 0, 0, 0, 0},     {"grub_cksum.kest", "grub_cksum.kest", 0, 0, 1, 0, 0},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0, 0, 0}, {"updater", "updater", 0, 0, 0, 0, 0},
    {"VERSION", "VERSION", 0, 0, 0, 0, 0},   {kListName, kListName, 0, 0, 0, 0, 0},
};

// A private scratch directory (mode 0700) for the rebuilt list, removed
// with everything in it when the scope ends.
class ScratchDir {
public:
    ScratchDir() {
        char templ[] = "/tmp/updater.XXXXXX";
        if (mkdtemp(templ)) path_ = templ;
    }
    ~ScratchDir() {
        if (path_.empty()) return;
        unlink(file(std::string(kListName) + ".tmp").c_str());
        rmdir(path_.c_str());
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    bool ok() const { return !path_.empty(); }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<std::string> wordsOf(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// Appends the patch list's entry of patchName to listPath, named bootName
// there: the entry whose name field is patchName, ignoring case.
bool appendChecksumLine(const char *patchName, const char *bootName, const std::string &listPath) {
    FILE *in = fopen(kListName, "re");
    if (!in) return false;
    std::string entry;
    char buf[1024];
    while (entry.empty() && fgets(buf, sizeof buf, in)) {
        std::vector<std::string> words = wordsOf(buf);
        if (words.size() != 5 || strcasecmp(words[2].c_str(), patchName) != 0) continue;
        words[2] = bootName;
        for (size_t i = 0; i < words.size(); i++) entry += (i ? " " : "") + words[i];
        entry += "\n";
    }
    fclose(in);
    if (entry.empty()) return false;
    FILE *out = fopen(listPath.c_str(), "ae");
    if (!out) return false;
    bool written = fputs(entry.c_str(), out) >= 0;
    return (fclose(out) == 0) && written;
}

bool removedFromPartition(const UPDTPatchFile &f) {
    if (!strcmp(f.patchName, "updater") || !strcmp(f.patchName, "VERSION")) return true;
    // Without eMMC boot the system archive is never kept on the boot partition.
    return !strcmp(f.patchName, "hda1.tgz") && !g_updtRunState.emmcBootSupport;
}

// One image of the install: removed from the partition or copied onto it
// under its boot name; its list entry goes to listPath unless listPath is empty.
int installImage(const UPDTPatchFile &f, const std::string &listPath) {
    bool removed = removedFromPartition(f);
    if (!removed && !listPath.empty()) {
        if (!appendChecksumLine(f.patchName, f.bootName, listPath)) {
            UPDT_ERR("Fail to get checksum. [%s]", f.patchName);
            return -1;
        }
        UPDT_ERR("checksum generated by [%s]", f.patchName);
    }
    int rc;
    if (removed) {
        UPDT_ERR("file [%s/%s] is being removed", kBootMnt, f.patchName);
        rc = UPDTExecv("/bin/rm", "-f", bootPath(f.patchName).c_str(), nullptr);
    } else {
        UPDT_ERR("file [%s] is being copied to [%s]", f.patchName, kBootMnt);
        rc = UPDTExecv("/bin/cp", "-f", f.patchName, bootPath(f.bootName).c_str(), nullptr);
    }
    if (rc != 0) {
        UPDT_ERR("fail to install patch.");
        return -1;
    }
    UPDT_ERR("file [%s/%s] process done.", kBootMnt, f.patchName);
    return 0;
}

}  // namespace

int UPDTBootImageTable(UPDTPatchFile table[UPDT_BOOT_IMAGE_COUNT]) {
    memcpy(table, kBootImages, sizeof kBootImages);
    return UPDT_BOOT_IMAGE_COUNT;
}

int KESTBootInitPatch(UPDTPatchFile *table, int count) {
    if (!table) return -1;
    for (int i = 0; i < count; i++) {
        UPDTPatchFile &f = table[i];
        struct stat st;
        f.onPartition = exists(bootPath(f.bootName));
        f.backedUp = 0;
        if (access(f.patchName, F_OK) == 0) {
            if (stat(f.patchName, &st) != 0) {
                syslog(LOG_ERR, "%s(%d): failed to stat file %s", "KESTBootInitPatch", __LINE__,
                       f.patchName);
                return -1;
            }
            f.present = 1;
            f.size = static_cast<int64_t>(st.st_blocks) * 512;
            continue;
        }
        f.present = 0;
        if (f.required) {
            UPDT_ERR("Lake of %s for upgrade", f.patchName);
            return -1;
        }
        // The image stays as the partition holds it, under its boot name.
        std::string onBoot = bootPath(f.bootName);
        if (stat(onBoot.c_str(), &st) == 0) {
            f.size = static_cast<int64_t>(st.st_blocks) * 512;
        } else if (errno == ENOENT) {
            f.size = 0;
        } else {
            UPDT_ERR("Failed to stat file %s", onBoot.c_str());
            return -1;
        }
    }
    return 0;
}

int UPDTBackupBootImages(UPDTPatchFile *table, int count) {
    if (!table) return -1;
    std::string dir = backupDir();
    if (UPDTExecv("/bin/mkdir", "-p", dir.c_str(), nullptr) != 0) {
        UPDT_ERR("fail to create %s.", dir.c_str());
        return -1;
    }
    for (int i = 0; i < count; i++) {
        UPDTPatchFile &f = table[i];
        // Nothing to keep of an optional image the partition lacks; a
        // required one must be there.
        if (!f.present || (!f.onPartition && !f.required)) continue;
        std::string target = dir + "/" + f.bootName;
        f.backedUp =
            UPDTExecv("/bin/cp", "-f", bootPath(f.bootName).c_str(), target.c_str(), nullptr) == 0;
        if (!f.backedUp && f.required) {
            UPDT_ERR("fail to backup images. %s",
                     ("cp -f " + bootPath(f.bootName) + " " + target).c_str());
            return -1;
        }
    }
    return 0;
}

int UPDTInstallBootImages(UPDTPatchFile *table, int count, int smallUpdate) {
    if (!table) return -1;
    UPDTVersionInfo sys = {};
    UPDTPatchVersionInfo patch = {};
    int err = 0;
    if (UPDTGetSystemInfo("/", &sys, &err) != 0) {
        UPDT_ERR("Failed to get sys (/) info");
        return err;
    }
    if (UPDTGetPatchInfo(".", &patch, &err) != 0) {
        UPDT_ERR("Failed to get patch (%s) info", ".");
        return err;
    }
    ScratchDir scratch;
    if (!scratch.ok()) return -1;
    std::string tmpList = smallUpdate ? "" : scratch.file(std::string(kListName) + ".tmp");
    for (int i = 0; i < count; i++) {
        const UPDTPatchFile &f = table[i];
        if (!f.present || !strcmp(f.bootName, kListName)) continue;
        if (installImage(f, tmpList) != 0) return -1;
    }
    if (!smallUpdate) {
        std::string target = bootPath(kListName);
        if (UPDTExecv("/bin/cp", "-f", tmpList.c_str(), target.c_str(), nullptr) != 0) {
            UPDT_ERR("Cmd [%s] fail, ret = %d [%m]",
                     ("/bin/cp -f " + tmpList + " " + target).c_str(), -1);
            return -1;
        }
        UPDT_ERR("checksum file updated by [%s]", ("/bin/cp -f " + tmpList + " " + target).c_str());
    }
    if (UPDTExecute("/bin/sync") != 0) {
        UPDT_ERR("Cmd [%s] fail, ret = %d", "/bin/sync", -1);
        return -1;
    }
    return 0;
}

int UPDTRestoreBootImages(UPDTPatchFile *table, int count) {
    if (!table) return -1;
    int result = 0;
    for (int i = 0; i < count; i++) {
        const UPDTPatchFile &f = table[i];
        if (!f.present) {
            UPDT_ERR("Skip restoring [%s]", f.bootName);
            continue;
        }
        UPDT_ERR("Restoring [%s]", f.bootName);
        std::string image = bootPath(f.bootName);
        int rc;
        if (f.backedUp) {
            std::string backup = backupDir() + "/" + f.bootName;
            rc = UPDTExecv("/bin/cp", "-f", backup.c_str(), image.c_str(), nullptr);
            UPDT_ERR("Copying file [%s] as [%s], result[%d]", backup.c_str(), image.c_str(), rc);
        } else if (!f.onPartition) {
            // New with this patch: gone already counts as removed.
            rc = unlink(image.c_str()) == 0 || errno == ENOENT ? 0 : -1;
            UPDT_ERR("Removing file [%s], result[%d]", image.c_str(), rc);
        } else {
            // It was there but has no backup: keep what is there.
            rc = -1;
        }
        if (rc != 0) {
            UPDT_ERR("Restore [%s] fail, remove it from kestboot", f.bootName);
            result = -1;
        }
    }
    return result;
}

int KESTBootVerifyPatch(const char *dir) {
    if (!dir || KESTChecksumListVerify(dir) != 0) {
        syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "KESTBootVerifyPatch", __LINE__);
        return -1;
    }
    return 0;
}

int UPDTRemoveBootFile(const char *name) {
    if (!name) return -1;
    if (KESTBootPartition2Mount() != 0) {
        UPDT_ERR("Failed to mount boot partition");
        KESTBootPartition2Umount();
        return -1;
    }
    int result = 0;
    std::string path = bootPath(name);
    if (exists(path)) {
        int code = WLIBCExecl("/bin/rm", UPDT_EXEC_FLAGS, "-f", path.c_str(),
                              static_cast<const char *>(nullptr));
        if (code != 0) {
            UPDT_ERR("Failed to remove file:%s, Err[%d]", path.c_str(), code);
            result = code;
        }
    }
    KESTBootPartition2Umount();
    return result;
}

int KESTRedBootUpdCheckAndApply(void) {
    if (access(UPDT_BOOTLOADER_SCRIPT, F_OK) != 0) {
        UPDT_ERR("%s(%d): Skip bootloader update, no %s exists", "KESTRedBootUpdCheckAndApply",
                 __LINE__, UPDT_BOOTLOADER_SCRIPT);
        return 0;
    }
    int code = WLIBCExecl("/bin/sh", UPDT_EXEC_FLAGS, UPDT_BOOTLOADER_SCRIPT,
                          g_updtRunState.groupUpdate ? "-g" : static_cast<const char *>(nullptr),
                          static_cast<const char *>(nullptr));
    // The script's own exit code is not ours to judge; only a failed start is.
    if (code < 0) {
        UPDT_ERR("%s(%d):Execute %s Error", "KESTRedBootUpdCheckAndApply", __LINE__,
                 UPDT_BOOTLOADER_SCRIPT);
        return -1;
    }
    return 0;
}

namespace {

int unmountAnd(int code) {
    KESTBootPartition2Umount();
    return code;
}

}  // namespace

int UPDTFlashBootPartition(UPDTPatchFile *table, int count, int *rollback) {
    if (!table || !rollback) return -1;
    *rollback = 0;
    const UPDTRunState &run = g_updtRunState;
    if (KESTBootPartition2Mount() != 0) {
        UPDT_ERR("fail to unlock boot partition");
        return 21;
    }
    UPDTSetProgress('P', 10);
    if (KESTBootInitPatch(table, count) != 0) {
        UPDT_ERR("fail to initialize patch info");
        return unmountAnd(19);
    }
    UPDTSetProgress('P', 30);
    if (!run.groupUpdate && UPDTBackupBootImages(table, count) != 0) {
        UPDT_ERR("failed to backup images");
        return unmountAnd(15);
    }
    UPDTSetProgress('P', 40);
    bool verified = false;
    for (int attempt = 0; attempt < kFlashTries && !verified; attempt++) {
        if (UPDTInstallBootImages(table, count, run.smallUpdate) != 0) {
            UPDT_ERR("failed to install images");
            if (!run.groupUpdate) UPDTRestoreBootImages(table, count);
            return unmountAnd(16);
        }
        UPDTSetProgress('P', 60);
        if (run.smallUpdate) {
            verified = true;
            break;
        }
        KESTBootPartition2Umount();
        sleep(kVerifyWaitSeconds);
        if (KESTBootPartition2Mount() != 0) {
            UPDT_ERR("fail to unlock boot partition");
            return 21;
        }
        verified = KESTBootVerifyPatch(kBootMnt) == 0;
        if (!verified) {
            UPDT_ERR("failed to verify images, retry %d", attempt);
            if (run.groupUpdate) return unmountAnd(21);
        }
    }
    if (!verified) {
        *rollback = 1;
        return unmountAnd(21);
    }
    UPDTSetProgress('P', 70);
    if (KESTBootPartition2Umount() != 0) UPDT_ERR("fail to lock boot partition");
    UPDTSetProgress('P', 80);
    return 0;
}
