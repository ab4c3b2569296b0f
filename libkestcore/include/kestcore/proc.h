// Forking, running programs, the library's own popen, pid files and
// interrupt-retrying I/O.
#pragma once

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Fork flags of WLIBCProcForkEx, applied by the child in this order:
#define WLIBC_FORK_NORMAL_PRIORITY 0x80
#define WLIBC_FORK_CLEAR_ENV 0x08
#define WLIBC_FORK_CLOSE_LOCKS 0x02
#define WLIBC_FORK_NULL_STDIO 0x01
#define WLIBC_FORK_CLOSE_FDS 0x04  // also closes the lock files
#define WLIBC_FORK_DETACH 0x40     // fork twice; the parent waits for the middle child
#define WLIBC_FORK_SETSID 0x20
#define WLIBC_FORK_CHDIR_ROOT 0x10
#define WLIBC_FORK_AS_FILE_OWNER 0x100  // WLIBCExecl only
#define WLIBC_EXEC_FLAGS 0xBB

pid_t WLIBCProcForkEx(int flags);
pid_t WLIBCProcFork(void);
int WLIBCExecl(const char *path, int flags, ...);
int WLIBCExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
              const char *arg4);
int WLIBCProcForkExec(const char *path, char *const argv[], int wait);

// Modes: exactly one of r, w; B, E (with r), e, p.
FILE *WLIBCPopenv(const char *path, const char *mode, char *const argv[]);
FILE *WLIBCPopen(const char *path, const char *mode, ...);
int WLIBCPclose(FILE *stream);

int WLIBCProcAlive(pid_t pid);
int WLIBCProcPidFileRead(const char *path);
int WLIBCProcSignalByPidFile(const char *path, int sig);
int WLIBCProcAliveByPidFile(const char *path);
char *WLIBCProcFgets(char *buf, int size, FILE *stream);
ssize_t WLIBCProcWrite(int fd, const void *buf, size_t len);

#ifdef __cplusplus
}
#endif
