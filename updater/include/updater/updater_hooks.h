// The update hooks (run with -k pre or -k post), the pre-update
// compatibility check (-p) and the machine-bound key store that a pre-hook
// seals again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

// ---- hooks ----
typedef int (*UPDTHookAction)(void);

#define UPDT_HOOK_SOFT 1
#define UPDT_HOOK_HARD 2

typedef struct {
    uint32_t version;       // highest system build it runs for; 0: every build
    UPDTHookAction action;  // null ends a table
    int32_t type;
} UPDTHookEntry;

// 1 the pre table, 0 the post table. Pre: 0 or the result of the first
// failing hard hook; post: 0.
int UPDTRunHooks(int pre);
// 0 when skipped or successful, else the action's result (-1 for a null row).
int UPDTRunHookEntry(const UPDTHookEntry *row, uint32_t build);
// The child's exit code; a child killed by a signal answers 128 + the signal;
// -1 when the fork fails.
int UPDTForkAction(UPDTHookAction action);

int UPDTHAPreHook(void);
int UpdateKestPKIVaultKey(void);

// ---- pre-update compatibility check ----
#define UPDT_REASON_FILE "/tmp/customized_reason"
#define UPDT_PRECHECK_REFUSED 62
// The program path locates the patch (and its texts); the language picks the
// texts. 0 or 62.
int UPDTPreUpdateCheck(const char *programPath, const char *language);
// Letters only, so that a language cannot lead the texts' path elsewhere.
bool UPDTLanguageValid(const char *language);

// ---- machine-bound key store ----
#define PKI_VAULT_PATH "/tmp/bootmnt/Sone.9"
#define PKI_VAULT_SIZE 512
#define PKI_VAULT_RECORD_SIZE 496
#define PKI_VAULT_KEY_SIZE 32

bool PKIVaultMountBoot(void);
bool PKIVaultUnmountBoot(void);
bool PKIVaultLoad(void);
bool PKIVaultLoadLegacy(unsigned char *record, size_t size);
bool PKIVaultFlush(const unsigned char *record, size_t size);
bool PKIVaultDeriveKey(unsigned char key[PKI_VAULT_KEY_SIZE]);
bool PKIVaultDeriveLegacyKey(unsigned char key[PKI_VAULT_KEY_SIZE]);
bool PKIVaultHashSerial(unsigned char *out, size_t length);
bool PKIVaultHashMacs(unsigned char *out, size_t length);
bool PKIVaultHashCpuId(unsigned char *out, size_t length);

#ifdef __cplusplus
}
#endif
