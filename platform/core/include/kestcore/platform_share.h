// Share questions of the core library, answered by the storage layer.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the share exists, 0 when not, -1 on failure (0x0D00 a bad name).
int WLIBShareIsExist(const char *name);
// *value = 1 when the share has encryption: 0 or -1.
int WLIBShareIsEncryptionGet(const char *name, int *value);
// *value = 1 when the encrypted share is in its encrypted (locked) state.
int WLIBShareIsEncryptedGet(const char *name, int *value);

#ifdef __cplusplus
}
#endif
