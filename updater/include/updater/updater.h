// The updater's steps: version records and the version gate, the patch
// analysis, the boot partition steps, and the progress, message and log
// files. The program and the test program link the same library.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fixed names of the running system.
#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_UPDATE_LOG "/var/log/kestupdate.log"
#define UPDT_ROOT_MOUNT_POINT "/tmpRoot"
#define UPDT_BACKUP_DIR_NAME "kestb@ckup"
// In the backup: the build of the patch the backup was made for.
#define UPDT_BACKUP_FOR_BUILD ".for_build"
#define UPDT_BOOTLOADER_SCRIPT "uboot_do_upd.sh"

// Run state, set from the command line and the environment at start.
typedef struct {
    char volume[32];
    int groupUpdate;
    int smallUpdate;
    int networkInstall;
    int emmcBootSupport;
} UPDTRunState;

extern UPDTRunState g_updtRunState;

// ---- progress, message and log files ----
void UPDTSetProgress(char stage, int value);
// 0 written (into a new file of root's when the name was not root's own or
// another process held the lock); -1 neither opened nor made; -2 the lock
// was held and no new file could be made; -3 write failed.
int UPDTWriteLockedFile(const char *path, const char *text, int retry);
void UPDTLog(const char *text);
// Runs a fixed shell line: 0 when it ran and exited 0, else -1.
int UPDTExecute(const char *cmd);
// Runs path with the arguments up to the first null, no shell, in the
// working directory: 0 when it exited 0, else -1 (logged).
int UPDTExecv(const char *path, ...);
// Writes the one user-facing sentence of a refusal.
void UPDTSetMessage(const char *text);

// ---- version records and the gate ----
typedef struct {
    int32_t major;
    int32_t minor;
    int32_t version;
    int32_t build;
    int32_t buildphase;
    char productversion[33];
    char unique[129];
    char os_name[9];
} UPDTVersionInfo;

typedef struct {
    char unique[129];
    char productversion[33];
    int32_t major;
    int32_t minor;
    int32_t buildphase;
    int32_t build;
    int32_t version;
    int64_t extractsize;
    int64_t packageextractsize;
    int64_t indexdbextractsize;
    int64_t kesthdpackimgextractsize;
} UPDTPatchVersionInfo;

// Result codes of the gate, the analysis and the readers (exit codes).
enum {
    UPDT_ERR_MOUNT_ROOT = 5,
    UPDT_ERR_SYSTEM_VERSION = 6,
    UPDT_ERR_PATCH_VERSION = 7,
    UPDT_ERR_SYSTEM_UNIQUE = 8,
    UPDT_ERR_PATCH_UNIQUE = 9,
    UPDT_ERR_NOT_NEWER = 10,
    UPDT_ERR_OTHER_MODEL = 12,
    UPDT_ERR_MAJOR_VERSION = 13,
    UPDT_ERR_NO_SPACE = 16,
    UPDT_ERR_INTERMEDIATE = 20,
};

int UPDTGetSystemInfo(const char *root, UPDTVersionInfo *info, int *err);
int UPDTGetPatchInfo(const char *patchDir, UPDTPatchVersionInfo *info, int *err);
int UPDTCheckVersion(const UPDTVersionInfo *sys, const UPDTPatchVersionInfo *patch,
                     int networkInstall, int sameBuildAllowed, int *err);
long long RCPartitionConfigs(int partition, const char *disk, unsigned long long *start,
                             unsigned int *id);
int UPDTIsSystemPartitionResizable(unsigned long long sectors);
int UPDTCheckSystemPartitionSize(long long neededKB);
int CheckPackageSize(long long packageExtractKB);
// The same rule for the pre-update check's soft check, logged under its own name.
int CheckPackageSizeFullVolume(long long packageExtractKB);
int UPDTAnalyzePatch(int networkInstall, UPDTPatchVersionInfo *patch);
// Option -r: 0 or 12.
int UPDTCheckSmallUpdate(void);
// Option -d: 0 or a result code.
int UPDTCheckDisk(const char *patchDir);

// ---- boot partition steps ----
typedef struct {
    const char *bootName;   // on the boot partition
    const char *patchName;  // in the patch directory
    int64_t size;
    int32_t present;   // the patch holds the file
    int32_t required;  // the update cannot go on without it
    // The image was on the partition before the install: without a backup
    // of it, the restore keeps it rather than remove it as new.
    int32_t onPartition;
} UPDTPatchFile;

#define UPDT_BOOT_IMAGE_COUNT 8
// A working copy of the image table; answers the count.
int UPDTBootImageTable(UPDTPatchFile table[UPDT_BOOT_IMAGE_COUNT]);

int KESTBootInitPatch(UPDTPatchFile *table, int count);
// Keeps the old images on the volume before the install. A backup is made
// only of a partition that matches its own list, and a complete backup of an
// update that has not been installed yet is never written over: a partition
// that does not match its list (a run killed while it wrote) gets those
// images back first.
int UPDTBackupBootImages(UPDTPatchFile *table, int count);
int UPDTInstallBootImages(UPDTPatchFile *table, int count, int smallUpdate);
int UPDTRestoreBootImages(UPDTPatchFile *table, int count);
// Puts the boot partition back to the images of the backup of an update
// that did not finish (and removes what it staged and the backup): 1 done,
// 0 no such backup, -1 the partition could not be put back (logged; the
// backup stays).
int UPDTUndoUnfinishedUpdate(void);
int KESTBootVerifyPatch(const char *dir);
int UPDTRemoveBootFile(const char *name);
int UPDTMountRoot(const char *device);
int UPDTUmount(const char *path);
int KESTRedBootUpdCheckAndApply(void);
// The flash of the boot partition: 0, or the exit code 15, 16, 19 or 21;
// *rollback is set when the failure calls for the caller's rollback.
int UPDTFlashBootPartition(UPDTPatchFile *table, int count, int *rollback);

#ifdef __cplusplus
}
#endif
