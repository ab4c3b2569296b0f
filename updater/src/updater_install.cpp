// What the next boot installs: the migration copy of the patch's small files
// on the system partition, the system archive and its checksum line on the
// volume, and the packages and archives beside it; and their removal when
// the update fails.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kestcore/checksum_list.h"
#include "kestcore/conf.h"
#include "kestcore/patch.h"
#include "kestcore/proc.h"
#include "kestcore/root_own.h"
#include "updater/updater_flash.h"
#include "updater_checked.h"
#include "updater_files.h"
#include "updater_internal.h"
#include "updater_run.h"

static const char kSource[] = "updater.c";

namespace {

const int kMaxPatchFiles = 2048;
const char kArchive[] = "hda1.tgz";
const char kTar[] = "KestUpgrade.tar";
const char kTarGz[] = "KestUpgrade.tar.gz";
const char kPackages[] = "packages";
const char kStagedPackages[] = "KestUpgradePackages";

// What the staging moves out of the patch, and its name on the volume.
struct StagedName {
    const char *patchName;
    const char *volumeName;
};
const StagedName kMoved[] = {
    {kArchive, kTarGz},
    {kPackages, kStagedPackages},
    {"indexdb.txz", "KestUpgradeIndexdb.txz"},
    {"kesthdpack_img.txz", "KestUpgradeKesthdpackImg.txz"},
    {"sas_fw_upgrade_tool", "sas_fw_upgrade_tool"},
};

std::string onVolume(const char *name) { return std::string(g_updtRunState.volume) + "/" + name; }

std::string workingDir() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

// Steps c to f with /tmpRoot mounted: false when d or e failed.
bool copyForMigration(char (*names)[KEST_PATCH_FILE_NAME_SLOT], int count) {
    struct statfs fs;
    if (statfs(UPDT_ROOT_MOUNT_POINT, &fs) < 0) {
        UPDT_ERR("failed to statfs %s", UPDT_ROOT_MOUNT_POINT);
        UPDT_ERR("not enough space for backup kest image.");
    } else {
        long long balance = static_cast<long long>(fs.f_bavail) * fs.f_bsize;
        for (int i = 0; i < count; i++) {
            struct stat st;
            if (stat(names[i], &st) < 0) {
                UPDT_ERR("can't stat file %s", names[i]);
                break;
            }
            balance -= static_cast<long long>(st.st_blocks) * 512;
        }
        if (balance < 0) UPDT_ERR("not enough space.");
    }
    int code = updt::run("/bin/rm", {"-rf", UPDT_MIGRATION_DIR});
    if (code != 0)
        UPDT_ERR("fail to clear kest boot folder (%s). WEXITSTATUS()=%d", UPDT_MIGRATION_DIR, code);
    code = updt::run("/bin/mkdir", {"-p", "-m", "0755", UPDT_MIGRATION_DIR});
    if (code != 0 && errno != EEXIST) {
        UPDT_ERR("fail to create kest boot folder (%s). WEXITSTATUS()=%d", UPDT_MIGRATION_DIR,
                 code);
        UPDT_ERR("fail to make kest boot folder (%s).", UPDT_MIGRATION_DIR);
        return false;
    }
    const updt::CheckedDir *patch = updt::checkedPatch();
    updt::Fd target(updt::openDir(UPDT_MIGRATION_DIR));
    if (!patch || target.get() < 0) return false;
    // Only what the patch's list vouches for is copied, with its line.
    std::string recover;
    for (int i = 0; i < count; i++) {
        const updt::CheckedFile *f = patch->find(names[i]);
        if (!f) {
            UPDT_ERR("failed to get checksum, file(%s), Error[%d]", names[i], 1);
            return false;
        }
        updt::Fd src(patch->open(names[i]));
        if (src.get() < 0 || !updt::copyInto(src.get(), target.get(), names[i], 0644)) {
            UPDT_ERR("fail to backup image files. file(%s), to path(%s)", names[i],
                     UPDT_MIGRATION_DIR);
            return false;
        }
        recover += f->entry.line();
    }
    if (!updt::writeInto(recover, target.get(), KEST_CHECKSUM_LIST_NAME, 0644))
        UPDT_ERR("failed to update recover patch checksum");
    return true;
}

// Step 2: false when the copy failed.
bool migrationCopy() {
    std::vector<char[KEST_PATCH_FILE_NAME_SLOT]> names(kMaxPatchFiles);
    int count = 0;
    if (KESTSystemPatchFileGet(".", names.data(), kMaxPatchFiles * KEST_PATCH_FILE_NAME_SLOT,
                               &count) != 0) {
        UPDT_ERR("fail to get system patch file names");
        return false;
    }
    char device[64] = "";
    if (KESTDiskSysDevicePathGet(device, sizeof device) != 0 || UPDTMountRoot(device) != 0) {
        UPDT_ERR("fail to mount root partition at %s", UPDT_ROOT_MOUNT_POINT);
        UPDTUmount(UPDT_ROOT_MOUNT_POINT);
        return false;
    }
    bool copied = copyForMigration(names.data(), count);
    if (copied)
        UPDT_ERR("successfully backup image for System Migration in path (%s).",
                 UPDT_MIGRATION_DIR);
    else
        UPDT_ERR("fail to back up image to %s", UPDT_MIGRATION_DIR);
    UPDTUmount(UPDT_ROOT_MOUNT_POINT);
    updt::stagingStepDone("migration");
    return copied;
}

bool enoughSpaceToDecompress(const UPDTPatchVersionInfo *patch) {
    long long sum = patch->extractsize + patch->packageextractsize + patch->indexdbextractsize +
                    patch->kesthdpackimgextractsize;
    if (sum <= 0) {
        UPDT_ERR("Bad parameters %lld", sum);
        return false;
    }
    struct statfs fs;
    if (statfs(g_updtRunState.volume, &fs) < 0) {
        UPDT_ERR("Failed to statfs %s [%m]", g_updtRunState.volume);
        return false;
    }
    unsigned long long freeKB = static_cast<unsigned long long>(fs.f_bavail) * fs.f_bsize / 1024;
    if (freeKB > static_cast<unsigned long long>(sum) + 10239) return true;
    UPDT_ERR("Require %llu KB > free space %llu KB", static_cast<unsigned long long>(sum) + 10240,
             freeKB);
    return false;
}

// The child of the decompression: xz reads the archive its list vouched for
// and writes into the output opened here.
[[noreturn]] void decompressChild(int archive, const std::string &out, pid_t parent) {
    // A killed run's decompression ends with it: a rerun writes the output afresh.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd >= 0 && dup2(fd, STDOUT_FILENO) >= 0 && dup2(archive, STDIN_FILENO) >= 0) {
        if (fd != STDOUT_FILENO) close(fd);
        execl("/usr/bin/xz", "/usr/bin/xz", "-cd", static_cast<char *>(nullptr));
    }
    UPDT_ERR("UPDTExecute(%s) fail.",
             ("/usr/bin/xz -cd " + std::string(kArchive) + " > " + out).c_str());
    _exit(1);
}

// The share of the extract written so far, scaled to 70: the record that
// follows the unpacking. An extract size that the patch understates never
// makes it read more while the unpacking goes on.
int decompressProgress(long long writtenKB, long long extractKB) {
    int value = static_cast<int>(writtenKB * 100 / extractKB * 0.7);
    return value < 70 ? value : 70;
}

int decompress(const updt::CheckedDir &patch, long long extractKB) {
    UPDT_ERR("Decompress hda1.tgz to KestUpgrade.tar");
    std::string out = onVolume(kTar);
    updt::Fd archive(patch.open(kArchive));
    if (archive.get() < 0) return 26;
    pid_t parent = getpid();
    pid_t pid = WLIBCProcForkEx(WLIBC_FORK_NULL_STDIO);
    if (pid < 0) {
        UPDT_ERR("WLIBCProcFork fail[0x%04X %s:%d]", UPDT_CORE_ERR);
        return 26;
    }
    if (pid == 0) decompressChild(archive.get(), out, parent);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 26;
        if (done < 0 && errno != EINTR) return 26;
        struct stat st;
        if (stat(out.c_str(), &st) == 0) {
            if (extractKB > 0)
                UPDTSetProgress('C', decompressProgress(st.st_size / 1024, extractKB));
        } else if (errno != ENOENT) {
            UPDT_ERR("failed to stat %s, err=%m", out.c_str());
        }
        sleep(1);
    }
}

// Moves the patch file name to the volume as to: the very file that was
// checked, or nothing. Across file systems the checked file is copied.
bool moveChecked(const updt::CheckedDir &patch, const char *name, const char *to) {
    updt::Fd src(patch.open(name));
    updt::Fd volume(updt::openDir(g_updtRunState.volume));
    if (src.get() < 0 || volume.get() < 0) return false;
    if (renameat(patch.dirFd(), name, volume.get(), to) == 0) {
        struct stat st;
        if (fstatat(volume.get(), to, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            patch.isSame(name, st, true))
            return true;
        // Another file took the name between the check and the move.
        UPDT_ERR("%s/%s is not the file that was checked: removed", g_updtRunState.volume, to);
        unlinkat(volume.get(), to, 0);
        return false;
    }
    struct stat st;
    if (errno != EXDEV || fstat(src.get(), &st) != 0 ||
        !updt::copyInto(src.get(), volume.get(), to, st.st_mode & 0755))
        return false;
    unlinkat(patch.dirFd(), name, 0);
    return true;
}

// The patch's "packages" as the volume's "KestUpgradePackages": every file
// in it one that the list vouched for, or nothing.
bool movePackages(const updt::CheckedDir &patch) {
    const char *kTo = kStagedPackages;
    updt::Fd volume(updt::openDir(g_updtRunState.volume));
    if (volume.get() < 0) return false;
    if (renameat(patch.dirFd(), kPackages, volume.get(), kTo) == 0) {
        if (patch.treeIsChecked(volume.get(), kTo, kPackages)) return true;
        WLIBCRootNameClear(onVolume(kTo).c_str());
        return false;
    }
    if (errno != EXDEV) return false;
    const std::string prefix = std::string(kPackages) + "/";
    for (const updt::CheckedFile &f : patch.files()) {
        if (f.entry.name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string rel = kTo + f.entry.name.substr(prefix.size() - 1);
        updt::Fd src(patch.open(f.entry.name));
        if (src.get() < 0 || !updt::makeDirsBeneath(volume.get(), rel.substr(0, rel.rfind('/'))) ||
            !updt::copyInto(src.get(), volume.get(), rel, 0644)) {
            WLIBCRootNameClear(onVolume(kTo).c_str());
            return false;
        }
    }
    return updt::run("/bin/rm", {"-rf", kPackages}) == 0;
}

// Writes dir's "checksum.kest" with the one line of the staged file name.
int writeStagedList(const char *dir, const std::string &line, const char *name) {
    updt::Fd target(updt::openDir(dir));
    if (target.get() < 0 || !updt::writeInto(line, target.get(), KEST_CHECKSUM_LIST_NAME, 0644)) {
        UPDT_ERR("Failed to open file %s/%s", dir, KEST_CHECKSUM_LIST_NAME);
        UPDT_ERR("Failed to write checksum of %s under %s", name, dir);
        return -1;
    }
    UPDT_ERR("checksum of %s is written", name);
    return 0;
}

int stageArchive(const UPDTPatchVersionInfo *patchInfo, const UPDTInstallFlags *flags) {
    const updt::CheckedDir *patch = updt::checkedPatch();
    if (!patch) return 26;
    int rc;
    if (flags->decompress || enoughSpaceToDecompress(patchInfo)) {
        if (decompress(*patch, patchInfo->extractsize) != 0) return 26;
        updt::stagingStepDone(kTar);
        rc = UPDTWriteStagedChecksum(g_updtRunState.volume, kTar);
    } else {
        UPDT_ERR("Move hda1.tgz to %s", kTarGz);
        if (!moveChecked(*patch, kArchive, kTarGz)) {
            UPDT_ERR(
                "UPDTExecute(%s) fail.",
                ("/bin/mv -f " + workingDir() + "/" + kArchive + " " + onVolume(kTarGz)).c_str());
            return 26;
        }
        updt::stagingStepDone(kTarGz);
        // The staged archive carries the checksum its list vouched for.
        rc = writeStagedList(g_updtRunState.volume, patch->find(kArchive)->entry.line(kTarGz),
                             kTarGz);
    }
    if (rc != 0) return 26;
    updt::stagingStepDone(KEST_CHECKSUM_LIST_NAME);
    return 0;
}

void moveBeside(const updt::CheckedDir &patch, const char *from, const char *to) {
    if (!updt::exists(from)) return;
    if (!moveChecked(patch, from, to)) UPDT_ERR("mv %s to %s fail.", from, onVolume(to).c_str());
    updt::stagingStepDone(from);
}

void movePackagesAndArchives() {
    const updt::CheckedDir *patch = updt::checkedPatch();
    if (!patch) return;
    if (updt::exists(kPackages)) {
        if (!movePackages(*patch))
            UPDT_ERR("mv packages to %s/KestUpgradePackages fail.", g_updtRunState.volume);
        updt::stagingStepDone(kPackages);
    }
    moveBeside(*patch, "indexdb.txz", "KestUpgradeIndexdb.txz");
    moveBeside(*patch, "kesthdpack_img.txz", "KestUpgradeKesthdpackImg.txz");
    const char tool[] = "sas_fw_upgrade_tool";
    if (updt::isRegular(tool) && access(tool, X_OK) == 0) {
        std::string old = onVolume(tool);
        if (updt::run("/bin/rm", {"-rf", old.c_str()}) != 0)
            UPDT_ERR("remove %s fail [%m]", old.c_str());
        moveBeside(*patch, tool, tool);
    }
}

// Left empty: nothing further follows the staging in this system.
void finalPostAction() {}

const char kDumpScript[] =
    "PGDATA=`readlink /var/services/pgsql`\n"
    "if [ -x /usr/kest/etc.defaults/rc.sysv/S20pgsql.sh ]; then\n"
    "\tPGSCRIPT=/usr/kest/etc.defaults/rc.sysv/S20pgsql.sh\n"
    "else\n"
    "\tPGSCRIPT=/usr/kest/etc.defaults/rc.sysv/pgsql.sh\n"
    "fi\n"
    "$PGSCRIPT start\n"
    "/usr/bin/pg_dumpall -U postgres --disable-triggers -f \"$PGDATA/pgsql-32bit.sql\" "
    "> \"$PGDATA/pg_upgrade_dump.log\" 2>&1\n"
    "$PGSCRIPT stop\n";

void dumpDatabase() {
    int build = UPDTSystemBuild();
    if (build < 0) {
        UPDT_ERR("Failed to get build number");
        UPDT_ERR("Failed to dump pgsql database.");
        return;
    }
    if (build > 5873) return;
    FILE *sh = WLIBCPopen("/bin/sh", "w", static_cast<const char *>(nullptr));
    bool ok = sh != nullptr;
    if (!sh) UPDT_ERR("failed to create script for upgrading PostgreSQL [%m]");
    if (sh) {
        ok = fputs(kDumpScript, sh) >= 0;
        int status = WLIBCPclose(sh);
        if (!ok || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            UPDT_ERR("failed to dump database[0x%04X %s:%d]", UPDT_CORE_ERR);
            ok = false;
        }
    }
    if (!ok) UPDT_ERR("Failed to dump pgsql database.");
}

}  // namespace

int UPDTWriteStagedChecksum(const char *dir, const char *name) {
    std::string path = std::string(dir) + "/" + name;
    char line[1024];
    if (!updt::isRegular(path)) {
        UPDT_ERR("%s not exists!", path.c_str());
    } else if (KESTChecksumEntryGet(dir, name, line, sizeof line) != 0) {
        UPDT_ERR("Failed to calculate checksum of %s", path.c_str());
    } else {
        return writeStagedList(dir, line, name);
    }
    UPDT_ERR("Failed to write checksum of %s under %s", name, dir);
    return -1;
}

void UPDTRemoveUpgradeFiles(void) {
    for (const char *name :
         {kTar, kTarGz, "KestUpgradeIndexdb.txz", "KestUpgradeKesthdpackImg.txz"}) {
        std::string path = onVolume(name);
        if (updt::exists(path) && unlink(path.c_str()) < 0)
            UPDT_ERR("unlink %s fail [%m]", path.c_str());
    }
    for (const char *name : {"KestUpgradePackages", "sas_fw_upgrade_tool"}) {
        std::string path = onVolume(name);
        if (updt::exists(path) && WLIBCExec("/bin/rm", "-rf", path.c_str(), nullptr, nullptr) != 0)
            UPDT_ERR("remove %s fail [%m]", path.c_str());
    }
}

namespace {

// The volume's name of a patch entry that the staging moves there, or ""
// for one it leaves in the patch. The list reader keeps every entry's name
// inside the patch (no "..", no leading "/"), so the place stays on the volume.
std::string stagedPlace(const std::string &entry) {
    for (const StagedName &m : kMoved) {
        size_t n = strlen(m.patchName);
        if (entry.compare(0, n, m.patchName) == 0 && (entry.size() == n || entry[n] == '/'))
            return m.volumeName + entry.substr(n);
    }
    return "";
}

// Moves the plain file place of the volume back to the patch as name.
bool putBack(int volume, const std::string &place, int patch, const std::string &name) {
    updt::Fd src(updt::openRegularBeneath(volume, place));
    if (src.get() < 0) return false;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos && !updt::makeDirsBeneath(patch, name.substr(0, slash)))
        return false;
    if (updt::renameBeneath(volume, place, patch, name)) return true;
    // Across file systems: copied beside its name and renamed into place,
    // so that a kill leaves the file whole at one of its two places.
    const std::string part = name + ".resume";
    struct stat st;
    if (errno != EXDEV || fstat(src.get(), &st) != 0 ||
        !updt::copyInto(src.get(), patch, part, st.st_mode & 0755) ||
        !updt::renameBeneath(patch, part, patch, name))
        return false;
    return updt::removeBeneath(volume, place);
}

// Removes the directory name of dirFd when it holds nothing but empty
// directories.
void removeEmptyDirs(int dirFd, const char *name, int depth) {
    updt::Fd dir(updt::openBeneath(dirFd, name, O_RDONLY | O_DIRECTORY));
    if (dir.get() < 0 || depth > 8) return;
    std::vector<std::string> subdirs;
    DIR *d = fdopendir(dup(dir.get()));
    if (!d) return;
    while (struct dirent *e = readdir(d))
        if (e->d_type == DT_DIR && strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            subdirs.push_back(e->d_name);
    closedir(d);
    for (const std::string &sub : subdirs) removeEmptyDirs(dir.get(), sub.c_str(), depth + 1);
    unlinkat(dirFd, name, AT_REMOVEDIR);
}

}  // namespace

int UPDTResumeStaging(void) {
    updt::Fd patch(updt::openDir("."));
    updt::Fd volume(updt::openDir(g_updtRunState.volume));
    if (patch.get() < 0 || volume.get() < 0) return 0;
    int moved = 0;
    bool fromPackages = false;
    // An update that did not finish keeps its backup of the boot partition
    // until its end; without one, what stands staged is a finished update's.
    struct stat backup;
    bool unfinished =
        fstatat(volume.get(), UPDT_BACKUP_DIR_NAME, &backup, AT_SYMLINK_NOFOLLOW) == 0;
    const char *by = unfinished ? "staged by an update that did not finish, is put back"
                                : "staged by an earlier run of this update that finished, "
                                  "is moved back for this run";
    // The list as it stands in the directory that was opened.
    kestcore::ChecksumListReader list("/proc/self/fd/" + std::to_string(patch.get()));
    kestcore::ChecksumEntry entry;
    while (list.next(&entry)) {
        std::string place = stagedPlace(entry.name);
        struct stat st;
        if (place.empty() ||
            fstatat(patch.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
            errno != ENOENT || !putBack(volume.get(), place, patch.get(), entry.name))
            continue;
        UPDT_ERR("%s/%s, %s as %s/%s", g_updtRunState.volume, place.c_str(), by,
                 workingDir().c_str(), entry.name.c_str());
        moved++;
        fromPackages =
            fromPackages || place.compare(0, strlen(kStagedPackages), kStagedPackages) == 0;
    }
    if (fromPackages) removeEmptyDirs(volume.get(), kStagedPackages, 0);
    return moved;
}

int UPDTPostFlashInstall(const UPDTPatchVersionInfo *patch, const UPDTInstallFlags *flags,
                         int *rollback) {
    *rollback = 0;
    UPDTSetProgress('C', 0);
    if (!g_updtRunState.groupUpdate) {
        if ((flags->migrationCopy || !g_updtRunState.smallUpdate) && !WLIBCConfIsPortbox() &&
            !migrationCopy() && WLIBCConfSupportDualHead()) {
            UPDT_ERR("Failed to backup image");
            *rollback = 1;
            return 61;
        }
        if (!g_updtRunState.smallUpdate && updt::exists(kArchive) &&
            stageArchive(patch, flags) != 0) {
            UPDTRemoveUpgradeFiles();
            UPDT_ERR("Fail to move/extract hda1 and packages!!");
            *rollback = 1;
            return 26;
        }
        UPDTSetProgress('C', 70);
        if (!g_updtRunState.smallUpdate) movePackagesAndArchives();
    }
    UPDTSetProgress('C', 100);
    UPDT_ERR("==== Finish updater post-action ====");
    finalPostAction();
    dumpDatabase();
    return 0;
}
