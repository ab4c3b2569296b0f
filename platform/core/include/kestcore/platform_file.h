// Path-based file locks and the directory test of the core library.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Takes an exclusive lock of the file at path (made 0600 when missing; a
// symbolic link is refused), waiting up to seconds seconds when flag is 1
// (flag 0 tries once). Non-zero when the lock is held, its handle in
// *handle; 0 with the error record set (0x0400 held elsewhere until the time
// ran out).
int WLIBCFileLockTimeByFile(const char *path, int flag, int seconds, int *handle);
// Releases a lock of WLIBCFileLockTimeByFile: non-zero on success.
int WLIBCFileUnlockByFile(int handle);
// 1 when path is a directory (symbolic links followed), 0 when it is not or
// does not exist.
int WLIBCFileCheckDir(const char *path);

#ifdef __cplusplus
}
#endif
