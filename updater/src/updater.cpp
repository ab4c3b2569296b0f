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

#include <set>
#include <string>

#include "kestcore/boot.h"
#include "kestcore/checksum_list.h"
#include "kestcore/conf.h"
#include "kestcore/file.h"
#include "kestcore/fs.h"
#include "kestcore/list.h"
#include "kestcore/patch.h"
#include "kestcore/proc.h"
#include "kestcore/root_own.h"
#include "kestcore/volume.h"
#include "updater/updater_flash.h"
#include "updater_backup.h"
#include "updater_checked.h"
#include "updater_files.h"
#include "updater_internal.h"
#include "updater_run.h"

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
    {"zImage", "zImage", 0, 0, 1, 0},     {"rd.gz", "rd.gz", 0, 0, 1, 0},
    {"vendor", "vender", 0, 0, 0, 0},     {"grub_cksum.kest", "grub_cksum.kest", 0, 0, 1, 0},
    {"hda1.tgz", "hda1.tgz", 0, 0, 0, 0}, {"updater", "updater", 0, 0, 0, 0},
    {"VERSION", "VERSION", 0, 0, 0, 0},   {kListName, kListName, 0, 0, 0, 0},
};

const mode_t kImageMode = 0644;

// The mounted partition's root: everything written there is reached below it
// without a link.
updt::Fd partitionDir() { return updt::openDir(kBootMnt); }

bool removedFromPartition(const UPDTPatchFile &f) {
    if (!strcmp(f.patchName, "updater") || !strcmp(f.patchName, "VERSION")) return true;
    // Without eMMC boot the system archive is never kept on the boot partition.
    return !strcmp(f.patchName, "hda1.tgz") && !g_updtRunState.emmcBootSupport;
}

// One image of the install: removed from the partition or copied onto it
// under its boot name, from the patch file its list vouched for; its list
// entry is added to list unless list is null.
int installImage(const updt::CheckedDir &patch, int partition, const UPDTPatchFile &f,
                 std::string *list) {
    bool removed = removedFromPartition(f);
    bool ok;
    if (removed) {
        UPDT_ERR("file [%s/%s] is being removed", kBootMnt, f.patchName);
        ok = updt::removeBeneath(partition, f.patchName);
    } else {
        if (list) {
            const updt::CheckedFile *checked = patch.find(f.patchName);
            if (!checked) {
                UPDT_ERR("Fail to get checksum. [%s]", f.patchName);
                return -1;
            }
            *list += checked->entry.line(f.bootName);
            UPDT_ERR("checksum generated by [%s]", f.patchName);
        }
        UPDT_ERR("file [%s] is being copied to [%s]", f.patchName, kBootMnt);
        updt::Fd src(patch.open(f.patchName));
        ok = src.get() >= 0 && updt::copyInto(src.get(), partition, f.bootName, kImageMode);
    }
    if (!ok) {
        UPDT_ERR("fail to install patch. [%m]");
        return -1;
    }
    UPDT_ERR("file [%s/%s] process done.", kBootMnt, f.patchName);
    return 0;
}

void markImagesOnPartition(UPDTPatchFile *table, int count) {
    for (int i = 0; i < count; i++) table[i].onPartition = exists(bootPath(table[i].bootName));
}

// The build the backup was made for, or -1.
int backupBuild() {
    char build[16] = "";
    std::string marker = backupDir() + "/" + UPDT_BACKUP_FOR_BUILD;
    if (WLIBCFileGetKeyValue(marker.c_str(), "buildnumber", build, sizeof build, 0) <= 0) return -1;
    return atoi(build);
}

int patchBuild() {
    UPDTPatchVersionInfo patch = {};
    int err = 0;
    return UPDTGetPatchInfo(".", &patch, &err) == 0 ? patch.build : -1;
}

// Whether the backup directory is one root made: root's own, no one else
// can write into it, not a link. Anything else at its name is cleared, never
// followed.
bool backupTrusted() {
    std::string dir = backupDir();
    if (!exists(dir)) return false;
    if (WLIBCRootDirIsOwn(dir.c_str()) == 1) return true;
    UPDT_ERR("%s is not a directory of root's own that no one else can write: it is not used",
             dir.c_str());
    if (WLIBCRootNameClear(dir.c_str()) != 0) UPDT_ERR("fail to clear %s", dir.c_str());
    return false;
}

// Every file the backup records is there as it was recorded.
bool backupMatchesRecords(int backup, const updt::BackupRecords &records) {
    for (const updt::BackupRecord &r : records.records())
        if (updt::Fd(updt::openBackedUp(backup, r)).get() < 0) return false;
    return true;
}

// A backup that holds the old images of an update not installed yet (this
// patch's, or any newer than the running system): complete, matching its list
// and its record of every file it holds.
bool backupUsable() {
    if (!backupTrusted()) return false;
    int made = backupBuild();
    if (made < 0 || (made != patchBuild() && made <= UPDTSystemBuild())) return false;
    updt::CheckedDir backup;
    updt::BackupRecords records;
    return backup.check(backupDir()) == 0 && records.read(backup.dirFd()) &&
           backupMatchesRecords(backup.dirFd(), records);
}

// Copies the open image src into the backup as name and records it with the
// mode it had.
bool backupFile(int src, int backup, const std::string &name, updt::BackupRecords *records) {
    size_t slash = name.find_last_of('/');
    struct stat st;
    bool ok =
        src >= 0 && fstat(src, &st) == 0 &&
        (slash == std::string::npos || updt::makeDirsBeneath(backup, name.substr(0, slash))) &&
        updt::copyInto(src, backup, name, kImageMode) &&
        records->add(backupDir(), name, st.st_mode);
    if (!ok) UPDT_ERR("fail to backup images. %s [%m]", name.c_str());
    return ok;
}

// The partition's files as its list names them, every image of the table
// that the partition holds (listed or not: the install may replace or remove
// it), then that list, then the record of them all; the build first, so that
// a backup whose record is there is whole. Any image that cannot be copied fails the backup: the
// rollback could not put it back.
int makeBackup(const updt::CheckedDir &partition, const UPDTPatchFile *table, int count) {
    std::string dir = backupDir();
    if (WLIBCRootNameClear(dir.c_str()) != 0 || mkdir(dir.c_str(), 0755) != 0) {
        UPDT_ERR("fail to create %s.", dir.c_str());
        return -1;
    }
    updt::Fd backup(updt::openDir(dir));
    std::string build = "buildnumber=\"" + std::to_string(patchBuild()) + "\"\n";
    bool ok = backup.get() >= 0 &&
              updt::writeInto(build, backup.get(), UPDT_BACKUP_FOR_BUILD, kImageMode);
    std::set<std::string> names;
    updt::BackupRecords records;
    for (const updt::CheckedFile &f : partition.files()) {
        if (!ok) break;
        // The very file the list check saw.
        updt::Fd src(partition.open(f.entry.name));
        ok = backupFile(src.get(), backup.get(), f.entry.name, &records);
        names.insert(f.entry.name);
    }
    for (int i = 0; ok && i < count; i++) {
        const char *name = table[i].bootName;
        if (names.count(name) || !exists(bootPath(name))) continue;
        // The list last, as the install writes it last.
        if (!strcmp(name, kListName)) continue;
        updt::Fd src(updt::openRegularBeneath(partition.dirFd(), name));
        ok = backupFile(src.get(), backup.get(), name, &records);
    }
    if (ok) {
        updt::Fd list(updt::openRegularBeneath(partition.dirFd(), kListName));
        ok = backupFile(list.get(), backup.get(), kListName, &records) &&
             updt::writeInto(records.text(), backup.get(), updt::BackupRecords::fileName(),
                             kImageMode) &&
             fsync(backup.get()) == 0;
        if (!ok) UPDT_ERR("fail to backup images. %s [%m]", updt::BackupRecords::fileName());
    }
    return ok ? 0 : -1;
}

// Puts one image back from the backup, as the backup recorded it, with its
// old mode, and checks it where it landed; without a record an image that was
// not there before the install (new with the patch) is removed, and one that
// was cannot be put back.
int restoreImage(int partition, int backup, const updt::BackupRecord *record,
                 const std::string &name, bool wasThere) {
    int rc;
    std::string image = bootPath(name.c_str());
    if (record) {
        updt::Fd saved(backup < 0 ? -1 : updt::openBackedUp(backup, *record));
        rc = saved.get() >= 0 && updt::copyInto(saved.get(), partition, name, record->mode) &&
                     updt::restoredMatches(partition, *record)
                 ? 0
                 : -1;
        UPDT_ERR("Copying file [%s] as [%s], result[%d]", (backupDir() + "/" + name).c_str(),
                 image.c_str(), rc);
    } else if (!wasThere) {
        rc = updt::removeBeneath(partition, name) ? 0 : -1;
        UPDT_ERR("Removing file [%s], result[%d]", image.c_str(), rc);
    } else {
        rc = -1;
    }
    if (rc != 0) UPDT_ERR("Restore [%s] fail: it stays as the partition holds it", name.c_str());
    return rc;
}

}  // namespace

int UPDTBootImageTable(UPDTPatchFile table[UPDT_BOOT_IMAGE_COUNT]) {
    memcpy(table, kBootImages, sizeof kBootImages);
    return UPDT_BOOT_IMAGE_COUNT;
}

int KESTBootInitPatch(UPDTPatchFile *table, int count) {
    if (!table) return -1;
    markImagesOnPartition(table, count);
    for (int i = 0; i < count; i++) {
        UPDTPatchFile &f = table[i];
        struct stat st;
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
    updt::CheckedDir partition;
    bool consistent = partition.check(kBootMnt) == 0;
    bool usable = backupUsable();
    if (consistent && usable) {
        UPDT_ERR("%s holds the images of an update not finished: it is kept", backupDir().c_str());
        return 0;
    }
    if (consistent) return makeBackup(partition, table, count);
    if (!usable) {
        // Only images that match their list are worth keeping: a mix is not.
        UPDT_ERR(
            "the boot partition does not match its list and no backup of it is kept: "
            "the new images are installed without one");
        WLIBCRootNameClear(backupDir().c_str());
        markImagesOnPartition(table, count);
        return 0;
    }
    UPDT_ERR("the boot partition does not match its list: the images of %s are put back",
             backupDir().c_str());
    if (UPDTRestoreBootImages(table, count) != 0) {
        UPDT_ERR("fail to put back the images of %s", backupDir().c_str());
        return -1;
    }
    markImagesOnPartition(table, count);
    return 0;
}

int UPDTInstallBootImages(UPDTPatchFile *table, int count, int smallUpdate) {
    if (!table) return -1;
    UPDTVersionInfo sys = {};
    UPDTPatchVersionInfo patchInfo = {};
    int err = 0;
    if (UPDTGetSystemInfo("/", &sys, &err) != 0) {
        UPDT_ERR("Failed to get sys (/) info");
        return err;
    }
    if (UPDTGetPatchInfo(".", &patchInfo, &err) != 0) {
        UPDT_ERR("Failed to get patch (%s) info", ".");
        return err;
    }
    const updt::CheckedDir *patch = updt::checkedPatch();
    updt::Fd partition(partitionDir());
    if (!patch || partition.get() < 0) return -1;
    std::string list;
    for (int i = 0; i < count; i++) {
        const UPDTPatchFile &f = table[i];
        if (!f.present || !strcmp(f.bootName, kListName)) continue;
        if (installImage(*patch, partition.get(), f, smallUpdate ? nullptr : &list) != 0) return -1;
    }
    if (!smallUpdate) {
        // The list of the images as the patch's list vouched for them.
        if (!updt::writeInto(list, partition.get(), kListName, kImageMode)) {
            UPDT_ERR("Cmd [%s] fail, ret = %d [%m]", ("write " + bootPath(kListName)).c_str(), -1);
            return -1;
        }
        UPDT_ERR("checksum file updated by [%s]", bootPath(kListName).c_str());
    }
    if (UPDTExecute("/bin/sync") != 0) {
        UPDT_ERR("Cmd [%s] fail, ret = %d", "/bin/sync", -1);
        return -1;
    }
    return 0;
}

int UPDTRestoreBootImages(UPDTPatchFile *table, int count) {
    if (!table) return -1;
    updt::Fd partition(partitionDir());
    updt::Fd backup(backupTrusted() ? updt::openDir(backupDir()).release() : -1);
    if (partition.get() < 0) return -1;
    // A whole backup says by its record what the partition held; else the
    // table says what was there before the install.
    updt::BackupRecords records;
    bool whole = backup.get() >= 0 && records.read(backup.get());
    int result = 0;
    std::set<std::string> done;
    for (int i = 0; i < count; i++) {
        const UPDTPatchFile &f = table[i];
        if (!f.present) {
            UPDT_ERR("Skip restoring [%s]", f.bootName);
            continue;
        }
        UPDT_ERR("Restoring [%s]", f.bootName);
        bool wasThere = whole ? records.find(f.bootName) != nullptr : f.onPartition != 0;
        if (restoreImage(partition.get(), backup.get(), records.find(f.bootName), f.bootName,
                         wasThere) != 0)
            result = -1;
        done.insert(f.bootName);
    }
    // Files of the old set that this patch does not carry.
    for (const updt::BackupRecord &r : records.records()) {
        if (done.count(r.entry.name)) continue;
        UPDT_ERR("Restoring [%s]", r.entry.name.c_str());
        if (restoreImage(partition.get(), backup.get(), &r, r.entry.name, true) != 0) result = -1;
    }
    // What was put back is checked as a whole, as the install's result is.
    updt::CheckedDir restored;
    if (result == 0 && restored.check(kBootMnt) != 0) result = -1;
    if (result != 0)
        UPDT_ERR("the boot partition could not be put back as %s recorded it: the backup is kept",
                 backupDir().c_str());
    return result;
}

int UPDTUndoUnfinishedUpdate(void) {
    if (!backupUsable()) return 0;
    std::string dir = backupDir();
    UPDT_ERR("%s holds the images of an update that did not finish: they are put back",
             dir.c_str());
    // A run killed while it held the boot partition left it mounted.
    KESTBootStaleMountClear();
    if (KESTBootPartition2Mount() != 0) {
        UPDT_ERR("fail to rollback flash (mount)");
        return -1;
    }
    if (!UPDTRollbackBios()) UPDT_ERR("fail to rollback bios");
    // Any image of the table may have been written: each one goes back to
    // what the backup holds of it, or away when the backup has none.
    UPDTPatchFile table[UPDT_BOOT_IMAGE_COUNT];
    int count = UPDTBootImageTable(table);
    for (int i = 0; i < count; i++) table[i].present = 1;
    int rc = UPDTRestoreBootImages(table, count);
    KESTBootPartition2Umount();
    if (rc != 0) {
        UPDT_ERR("fail to rollback flash (restore)");
        return -1;
    }
    UPDTRemoveUpgradeFiles();
    if (WLIBCRootNameClear(dir.c_str()) != 0) UPDT_ERR("fail to remove %s", dir.c_str());
    return 1;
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
        // Closed before the unmount, which an open directory would keep busy.
        updt::Fd partition(partitionDir());
        if (partition.get() < 0 || !updt::removeBeneath(partition.get(), name)) {
            UPDT_ERR("Failed to remove file:%s, Err[%d]", path.c_str(), errno);
            result = errno ? errno : -1;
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
    // The script as its list vouched for it, run from a copy of root's own.
    std::string script = updt::runnableCopy(UPDT_BOOTLOADER_SCRIPT);
    int code =
        script.empty()
            ? -1
            : WLIBCExecl("/bin/sh", UPDT_EXEC_FLAGS, script.c_str(),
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
        updt::sleepSeconds(kVerifyWaitSeconds);
        if (KESTBootPartition2Mount() != 0) {
            // The partition went away with unverified images on it: as for
            // any failed verification, they are rolled back.
            UPDT_ERR("fail to unlock boot partition");
            *rollback = !run.groupUpdate;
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
