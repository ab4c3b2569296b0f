/* Test only, never installed: loaded with LD_PRELOAD into one run of a tool,
 * it makes one step of a transfer's start fail as the system would make it
 * fail, chosen by the variable TIDEWELL_START_FAULT:
 *   worker-fork   a fork from a forked child that has not run a program,
 *                 that is the second fork that starts a worker nobody
 *                 waits for, fails with EAGAIN, as at the process limit;
 *   start-record  the write of a record that marks a transfer as started
 *                 ("is_sync_started" set to "true") fails with ENOSPC, as
 *                 on a full disk. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static pid_t s_programPid;

__attribute__((constructor)) static void remember(void) { s_programPid = getpid(); }

static int faultIs(const char *name) {
    const char *fault = getenv("TIDEWELL_START_FAULT");
    return fault != NULL && strcmp(fault, name) == 0;
}

pid_t fork(void) {
    static pid_t (*real)(void);
    if (real == NULL) real = (pid_t(*)(void))dlsym(RTLD_NEXT, "fork");
    if (getpid() != s_programPid && faultIs("worker-fork")) {
        errno = EAGAIN;
        return -1;
    }
    return real();
}

/* Whether the bytes hold "is_sync_started", a colon and "true". */
static int marksStarted(const char *data, size_t size) {
    static const char key[] = "\"is_sync_started\"";
    const char *end = data + size;
    for (const char *at = memmem(data, size, key, sizeof(key) - 1); at != NULL;
         at = memmem(at + 1, (size_t)(end - at - 1), key, sizeof(key) - 1)) {
        const char *p = at + sizeof(key) - 1;
        while (p < end && (*p == ' ' || *p == ':' || *p == '\t')) ++p;
        if (end - p >= 6 && memcmp(p, "\"true\"", 6) == 0) return 1;
    }
    return 0;
}

ssize_t write(int fd, const void *data, size_t size) {
    static ssize_t (*real)(int, const void *, size_t);
    if (real == NULL) real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (faultIs("start-record") && marksStarted(data, size)) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, data, size);
}
