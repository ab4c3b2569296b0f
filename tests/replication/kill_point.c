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
 *                 sender has no answer yet
 *
 * It also holds a stream process at a point of its stream, so that a kill
 * from outside lands there however fast the machine is: given the file
 * /run/tidewell-hold-point with "send N" ("btrfs send" once it has written N
 * bytes of stream) or "receive N" ("btrfs receive" once it has read N bytes),
 * the process writes its pid to /run/tidewell-held and waits, before its next
 * stream write or read, until that file is gone (five minutes at most: then
 * it goes on, and /run/tidewell-hold-expired says so). The first process to
 * get there takes the hold file, so one file makes one hold. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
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

static const char kHoldFile[] = "/run/tidewell-hold-point";
#define HELD_FILE "/run/tidewell-held"
static const char kHeldFile[] = HELD_FILE;
static const char kExpiredFile[] = "/run/tidewell-hold-expired";
enum { kHoldSeconds = 300 };

enum Role { kRoleUnknown, kRoleNone, kRoleSend, kRoleReceive };
static enum Role s_role = kRoleUnknown;
static unsigned long long s_limit, s_count;

/* Reads a small file with raw system calls: this library's own read must
 * not count it. */
static ssize_t readSmall(const char *path, char *buffer, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t n = syscall(SYS_read, fd, buffer, size - 1);
    close(fd);
    if (n < 0) return -1;
    buffer[n] = '\0';
    return n;
}

/* Which stream this process is, from its command line "btrfs send|receive",
 * and whether a hold of that kind is asked for. */
static void decideRole(void) {
    s_role = kRoleNone;
    char cmdline[512];
    ssize_t n = readSmall("/proc/self/cmdline", cmdline, sizeof(cmdline));
    if (n <= 0 || strcmp(baseName(cmdline), "btrfs") != 0) return;
    const char *verb = cmdline + strlen(cmdline) + 1;
    if (verb >= cmdline + n) return;
    enum Role mine = strcmp(verb, "send") == 0      ? kRoleSend
                     : strcmp(verb, "receive") == 0 ? kRoleReceive
                                                    : kRoleNone;
    char hold[64], kind[16] = "";
    if (mine == kRoleNone || readSmall(kHoldFile, hold, sizeof(hold)) <= 0 ||
        sscanf(hold, "%15s %llu", kind, &s_limit) != 2)
        return;
    if ((mine == kRoleSend && strcmp(kind, "send") == 0) ||
        (mine == kRoleReceive && strcmp(kind, "receive") == 0))
        s_role = mine;
}

static void holdIfDue(enum Role role) {
    if (s_role == kRoleUnknown) decideRole();
    if (s_role != role || s_count < s_limit) return;
    s_role = kRoleNone;
    if (unlink(kHoldFile) != 0) return;
    int fd = open(HELD_FILE ".new", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char pid[32];
    int len = snprintf(pid, sizeof(pid), "%d\n", (int)getpid());
    syscall(SYS_write, fd, pid, (size_t)len);
    close(fd);
    if (rename(HELD_FILE ".new", kHeldFile) != 0) return;
    const struct timespec pause = {0, 10 * 1000 * 1000};
    struct timespec now, until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += kHoldSeconds;
    while (access(kHeldFile, F_OK) == 0) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > until.tv_sec ||
            (now.tv_sec == until.tv_sec && now.tv_nsec >= until.tv_nsec)) {
            fd = open(kExpiredFile, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                len = snprintf(pid, sizeof(pid), "%d\n", (int)getpid());
                syscall(SYS_write, fd, pid, (size_t)len);
                close(fd);
            }
            return;
        }
        nanosleep(&pause, NULL);
    }
}

static void counted(ssize_t n) {
    if (n > 0) s_count += (unsigned long long)n;
}

ssize_t write(int fd, const void *buffer, size_t size) {
    static ssize_t (*real)(int, const void *, size_t);
    if (real == NULL) real = dlsym(RTLD_NEXT, "write");
    if (fd != STDOUT_FILENO) return real(fd, buffer, size);
    holdIfDue(kRoleSend);
    ssize_t n = real(fd, buffer, size);
    if (s_role == kRoleSend) counted(n);
    return n;
}

/* Stock "btrfs send" moves its stream from the kernel to its output with
 * splice. */
ssize_t splice(int in, loff_t *inOffset, int out, loff_t *outOffset, size_t size,
               unsigned int flags) {
    static ssize_t (*real)(int, loff_t *, int, loff_t *, size_t, unsigned int);
    if (real == NULL) real = dlsym(RTLD_NEXT, "splice");
    if (out != STDOUT_FILENO) return real(in, inOffset, out, outOffset, size, flags);
    holdIfDue(kRoleSend);
    ssize_t n = real(in, inOffset, out, outOffset, size, flags);
    if (s_role == kRoleSend) counted(n);
    return n;
}

ssize_t read(int fd, void *buffer, size_t size) {
    static ssize_t (*real)(int, void *, size_t);
    if (real == NULL) real = dlsym(RTLD_NEXT, "read");
    if (fd != STDIN_FILENO) return real(fd, buffer, size);
    holdIfDue(kRoleReceive);
    ssize_t n = real(fd, buffer, size);
    if (s_role == kRoleReceive) counted(n);
    return n;
}
