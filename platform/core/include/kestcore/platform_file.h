// File calls of the platform's core library without a body in the core
// library's own modules.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// 1 when path names an existing directory (following symbolic links), else 0;
// a null path gives 0 with 0x0D00 in the error record.
int WLIBCFileCheckDir(const char *path);

#ifdef __cplusplus
}
#endif
