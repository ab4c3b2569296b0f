/* Test only, never installed: loaded with LD_PRELOAD into the receive daemon
 * of a test unit (and so into its sessions and their "btrfs receive"), it
 * makes a process kill itself with SIGKILL at one chosen step of a receive,
 * as if it had been killed from outside at that very moment.
 *
 * The step is read, whenever such a step comes, from the file
 * /run/tidewell-kill-point: "STEP N" kills at the Nth time STEP comes in one
 * process. The kill removes the file first, so one file makes one kill.
 *   ckpt-made     btrfs receive: a checkpoint's snapshot stands under its
 *                 temporary name, not yet sealed
 *   ckpt-swap     btrfs receive: the sealed checkpoint is about to take its
 *                 place
 *   place-hidden  session: the received snapshot has just moved under its
 *                 hidden name in the final directory, still writable
 *   place-final   session: the sealed snapshot is about to take its name
 *   place-done    session: the snapshot has just taken its name, and the
 *                 sender has no answer yet */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

static const char kPointFile[] = "/run/tidewell-kill-point";
static const char *const kSteps[] = {"ckpt-made", "ckpt-swap", "place-hidden", "place-final",
                                     "place-done"};
enum { kStepCount = sizeof(kSteps) / sizeof(kSteps[0]) };
static unsigned s_seen[kStepCount];

static void reached(int step) {
    unsigned seen = ++s_seen[step];
    FILE *f = fopen(kPointFile, "re");
    if (f == NULL) return;
    char name[32] = "";
    unsigned n = 0;
    int parsed = fscanf(f, "%31s %u", name, &n);
    fclose(f);
    if (parsed == 2 && strcmp(name, kSteps[step]) == 0 && n == seen && unlink(kPointFile) == 0)
        raise(SIGKILL);
}

static const char *baseName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static int isIncoming(const char *path) {
    const char *b = baseName(path);
    size_t len = strlen(b);
    return b[0] == '.' && len > 10 && strcmp(b + len - 9, ".incoming") == 0;
}

int renameat2(int olddirfd, const char *oldpath, int newdirfd, const char *newpath,
              unsigned int flags) {
    static int (*real)(int, const char *, int, const char *, unsigned int);
    if (real == NULL) real = dlsym(RTLD_NEXT, "renameat2");
    const int checkpoint = strncmp(baseName(oldpath), ".checkpoint-", 12) == 0;
    const int toHidden = isIncoming(newpath) && !isIncoming(oldpath);
    const int toFinal = isIncoming(oldpath) && !isIncoming(newpath);
    if (checkpoint) reached(1);
    if (toFinal) reached(3);
    int rc = real(olddirfd, oldpath, newdirfd, newpath, flags);
    if (rc == 0 && toHidden) reached(2);
    if (rc == 0 && toFinal) reached(4);
    return rc;
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) {
    static int (*real)(int, const char *, const void *, size_t, int);
    if (real == NULL) real = dlsym(RTLD_NEXT, "fsetxattr");
    if (strcmp(name, "user.tidewell.resume") == 0) reached(0);
    return real(fd, name, value, size, flags);
}
