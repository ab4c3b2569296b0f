// The updater's later steps: the patch's trust check, the factory partition
// and BIOS steps, and the installation after flashing. The program and the
// test program link the same library.
#pragma once

#include "updater/updater.h"

#ifdef __cplusplus
extern "C" {
#endif

#define UPDT_FACTORY_GRUB 1
#define UPDT_FACTORY_STARTUP 2
#define UPDT_FACTORY_FLASH_UPDATER 4
#define UPDT_RCPOWER_MARKER "/var/.updater_enable_rcpower"
#define UPDT_KESTINFO_FILE "/etc/kestinfo.conf"
#define UPDT_VERSION_FILE "/etc.defaults/VERSION"
#define UPDT_MIGRATION_DIR UPDT_ROOT_MOUNT_POINT "/.kest/patch"

// ---- trust in the patch ----
// 0 when dir matches its checksum list and every name of mustBeListed (up to
// a null) that exists in dir is named there; else 21 (logged).
int UPDTVerifyPatchTrust(const char *dir, const char *const *mustBeListed);

// ---- factory partition and BIOS ----
int UPDTUpdateFactoryImages(void);
int KESTFactoryVerifyPatch(int updated);
int UPDTUpdateFactoryPartition(int *groupFailed);
// Group update with ".update_kestboot1": 0, or 21 after five failed tries.
int UPDTSpecialUpdateFactoryPartition(void);
int UPDTUpdateBios(void);
int UPDTRollbackBios(void);
// The system build from "/etc.defaults/VERSION", or -1.
int UPDTSystemBuild(void);

// ---- installation after flashing ----
typedef struct {
    int decompress;     // -x
    int migrationCopy;  // -i
} UPDTInstallFlags;

// 0, 61 or 26; *rollback is set when the failure calls for the rollback.
int UPDTPostFlashInstall(const UPDTPatchVersionInfo *patch, const UPDTInstallFlags *flags,
                         int *rollback);
void UPDTRemoveUpgradeFiles(void);
// Puts back into the patch (the working directory) what a run that did not
// finish moved from it to the volume: each file the patch's list names and
// the patch lacks, found at its staged name. The number of files put back.
int UPDTResumeStaging(void);
// The checksum line of dir/name written as dir's "checksum.kest": 0 or -1.
int UPDTWriteStagedChecksum(const char *dir, const char *name);

#ifdef __cplusplus
}
#endif
