// Pid files and children that the caller never waits for.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes this process's pid as "%d\n" into the file, replacing it whole;
// 0, or -1 with the error record set.
int WLIBCProcPidFileCreate(const char *path);

// Forks a child that is not the caller's child (the middle process of a
// double fork is reaped at once), so it never becomes a zombie of the caller.
// -1 on failure, 0 in the child, the child's pid in the caller.
pid_t WLIBCProcForkChildNoWait(void);

#ifdef __cplusplus
}
#endif
