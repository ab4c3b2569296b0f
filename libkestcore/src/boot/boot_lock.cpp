#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "kestcore/boot.h"
#include "kestcore/proc.h"
#include "kestcore/root_own.h"
#include "kestcore_internal.h"
#include "room/log_text.h"
#include "room/notice_tally.h"

static const char kSource[] = "boot/boot_lock";

namespace {

// Repeated lines of the lock (a user racing to make the semaphore at its
// key, refusals one after another) are summed: the first of a kind at once,
// then one line "N more ..." per interval, at the lock's release, at the end
// of a refused take and at the end of the process, so that none is lost.
// KEST_BOOT_NOTICE_SEC (whole seconds) replaces the interval.
constexpr long kDefaultNoticeSec = 60;

room::NoticeTally gNotices(std::chrono::seconds(kDefaultNoticeSec), kestcore::logLine);

long secondsOfEnv(const char *name, long fallback) {
    const char *text = secure_getenv(name);
    if (!text || !*text) return fallback;
    char *end = nullptr;
    long sec = strtol(text, &end, 10);
    return *end || sec < 0 ? fallback : sec;
}

// Logs a line of the lock at error level, summed with the lines of its
// summary: the line without what varies from one to the next (a pid, an
// owner), empty when nothing does.
__attribute__((format(printf, 2, 3))) void lockLog(const std::string &summary, const char *fmt,
                                                   ...) {
    gNotices.set_interval(
        std::chrono::seconds(secondsOfEnv("KEST_BOOT_NOTICE_SEC", kDefaultNoticeSec)));
    va_list ap;
    va_start(ap, fmt);
    std::string line = room::VFormat(fmt, ap);
    va_end(ap);
    const std::string &kind = summary.empty() ? line : summary;
    gNotices.Note(kind, LOG_ERR, line, kind);
}

// Writes the counts held so far (the holder may end with _exit).
void writeCounts() {
    gNotices.Flush();
    gNotices.WriteCounts();
}

}  // namespace

// "%s(%d)" lines of this source.
#define BOOT_LOG(fmt, ...) lockLog("", "%s(%d): " fmt, kSource, __LINE__, ##__VA_ARGS__)

namespace {

// Only root mounts boot partitions; anyone else must neither take nor break the lock.
constexpr int kSemMode = 0600;
// How long a lock another holder keeps is waited for before the caller is
// refused; KEST_BOOT_LOCK_WAIT_SEC (whole seconds) replaces it.
constexpr long kDefaultWaitSec = 300;
// Root's own lock file, taken before the semaphore: any user can use up the
// system's semaphore ids, but no one else can reach this file.
constexpr char kLockDir[] = "/run/lock/kest-boot";
constexpr char kLockFile[] = "/run/lock/kest-boot/boot.lock";
// A free lock file is tried again this often while it is held.
constexpr useconds_t kLockPollUsec = 50 * 1000;
// A set of root's at 0 that no operation has touched for this long was left
// half made by a creator that died before it set the value.
constexpr time_t kHalfMadeSec = 3;
// The lock goes on without a semaphore (gHeldId) when none can be made.
constexpr int kNoSem = -2;

// Whether this process holds the semaphore, and which one. The kernel's undo
// entries are per process and a forked child has none, so the child holds nothing.
bool gHeld = false;
int gHeldId = -1;
// The locked file; a forked child closes its copy (the lock stays the parent's).
int gLockFd = -1;

void forgetHoldInChild() {
    gHeld = false;
    if (gLockFd >= 0) close(gLockFd);
    gLockFd = -1;
    gNotices.Forget();
}

// "ENOSPC (No space left on device)" for the log.
struct ErrnoText {
    explicit ErrnoText(int err) {
        const char *name = strerrorname_np(err);
        snprintf(text, sizeof text, "%s (%s)", name ? name : "?", strerror(err));
    }
    char text[128];
};

struct RegisterForkHandler {
    RegisterForkHandler() { pthread_atfork(nullptr, nullptr, forgetHoldInChild); }
} gRegisterForkHandler;

union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

long waitSeconds() { return secondsOfEnv("KEST_BOOT_LOCK_WAIT_SEC", kDefaultWaitSec); }

// The point on the monotonic clock waitSec from now.
struct timespec deadlineIn(long waitSec) {
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += waitSec;
    return deadline;
}

// Why a semaphore found at the key cannot stand for root's lock, or null.
// Anyone may make the set first: one root did not make could be held, or
// set to 0, by its maker for ever.
const char *notRootsCause(const struct semid_ds &ds) {
    if (ds.sem_perm.cuid != 0) return "made by another user";
    if (ds.sem_perm.uid != 0) return "owned by another user";
    if (ds.sem_perm.mode & 0022) return "alterable by other users";
    return nullptr;
}

bool semStat(int id, struct semid_ds *ds) {
    SemArg arg;
    arg.buf = ds;
    return semctl(id, 0, IPC_STAT, arg) == 0;
}

// Removes the set id; false when it stays.
bool semRemove(int id) { return semctl(id, 0, IPC_RMID) == 0 || errno == EINVAL || errno == EIDRM; }

// Makes root's own set with value 1: its id, -1 with errno EEXIST while
// another set holds the key, or -1 on failure.
int semCreate() {
    int id = semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | kSemMode);
    if (id < 0) return -1;
    SemArg arg;
    arg.val = 1;
    if (semctl(id, 0, SETVAL, arg) == 0) return id;
    semRemove(id);
    return -1;
}

// A set of root's still at 0 that no operation ever touched: true once
// it was made kHalfMadeSec ago (left half made), waited for while younger
// (its maker may be setting it up).
bool halfMade(int id, const struct semid_ds &found) {
    struct semid_ds ds = found;
    for (;;) {
        if (ds.sem_otime != 0 || semctl(id, 0, GETVAL) != 0) return false;
        if (time(nullptr) - ds.sem_ctime >= kHalfMadeSec) return true;
        usleep(100 * 1000);
        if (!semStat(id, &ds)) return false;
    }
}

bool passed(const struct timespec &deadline) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec ||
           (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// The set at the key when root made it; one that is not root's, or was left
// half made, is removed and made again, as often as a user races to make it
// first, until deadline (then -1 with errno ETIME: a user who keeps winning
// holds root no longer than the lock's wait). -1 on failure (errno set).
int semOfRoot(const struct timespec &deadline) {
    for (bool first = true;; first = false) {
        int id = semCreate();
        if (id >= 0 || errno != EEXIST) return id;
        // Another set holds the key again: a race lost, or one set planted
        // long before (removed in the first round, whatever the wait).
        if (!first && passed(deadline)) {
            errno = ETIME;
            return -1;
        }
        id = semget(KEST_BOOT_SEM_KEY, 1, 0);
        if (id < 0) {
            if (errno == ENOENT) continue;  // removed meanwhile
            return -1;
        }
        struct semid_ds ds;
        if (!semStat(id, &ds)) {
            if (errno == EINVAL || errno == EIDRM) continue;
            return -1;
        }
        const char *cause = notRootsCause(ds);
        if (!cause && !halfMade(id, ds)) return id;
        if (!cause) cause = "was never set up";
        lockLog(room::Format("boot lock semaphore 0x%x %s: removed and made again",
                             KEST_BOOT_SEM_KEY, cause),
                "boot lock semaphore 0x%x %s (uid %d, mode %03o): removed and made again",
                KEST_BOOT_SEM_KEY, cause, static_cast<int>(ds.sem_perm.uid),
                static_cast<unsigned>(ds.sem_perm.mode & 0777));
        if (!semRemove(id)) return -1;
    }
}

// Moves the semaphore by delta with undo; a lowering waits at most until
// the deadline (errno EAGAIN once it passed).
bool semMove(int semId, short delta, const struct timespec *deadline = nullptr) {
    struct sembuf op = {0, delta, SEM_UNDO};
    for (;;) {
        struct timespec left = {0, 0}, *wait = nullptr;
        if (deadline) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long long ns =
                (deadline->tv_sec - now.tv_sec) * 1000000000LL + (deadline->tv_nsec - now.tv_nsec);
            if (ns < 0) ns = 0;
            left.tv_sec = static_cast<time_t>(ns / 1000000000LL);
            left.tv_nsec = static_cast<long>(ns % 1000000000LL);
            wait = &left;
        }
        if (semtimedop(semId, &op, 1, wait) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Root's lock file, open: a descriptor, or -1 (errno set).
int openLockFile() {
    if (WLIBCRootDirEnsure(kLockDir, 0700) != 0) return -1;
    kestcore::Fd fd(open(kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0) {
        errno = EPERM;
        return -1;
    }
    return fd.release();
}

// Takes the lock file within the wait bound; false with the cause logged.
bool fileLockTake(const struct timespec &deadline, long waitSec) {
    kestcore::Fd fd(openLockFile());
    if (fd.get() < 0) {
        lockLog("", "boot lock file %s cannot be opened: %s", kLockFile, ErrnoText(errno).text);
        return false;
    }
    for (;;) {
        if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            gLockFd = fd.release();
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            lockLog("", "boot lock file %s cannot be locked: %s", kLockFile, ErrnoText(errno).text);
            return false;
        }
        if (passed(deadline)) {
            lockLog("", "boot lock file %s not free within %ld s: refused", kLockFile, waitSec);
            return false;
        }
        usleep(kLockPollUsec);
    }
}

void fileLockRelease() {
    if (gLockFd < 0) return;
    flock(gLockFd, LOCK_UN);
    close(gLockFd);
    gLockFd = -1;
}

// Takes the semaphore within the wait bound: the id, kNoSem when the system
// has no semaphore id left for it (the lock file alone holds the lock), or
// -1 with the cause logged.
int semTake(const struct timespec &deadline, long waitSec) {
    for (;;) {
        // The race for the key has a wait of its own: opening the lock file
        // may have spent the lock's (clearing what a user planted there).
        int semId = semOfRoot(deadlineIn(waitSec));
        if (semId < 0) {
            int err = errno;
            if (err == ETIME) {
                lockLog("",
                        "boot lock semaphore 0x%x made again by another user as fast as it is "
                        "removed: not taken within %ld s: refused",
                        KEST_BOOT_SEM_KEY, waitSec);
                return -1;
            }
            if (err == ENOSPC) {
                lockLog("",
                        "boot lock semaphore 0x%x cannot be made: %s: the lock goes on under %s "
                        "alone",
                        KEST_BOOT_SEM_KEY, ErrnoText(err).text, kLockFile);
                return kNoSem;
            }
            lockLog("", "KESTBootSemGet fail: %s\n", ErrnoText(err).text);
            return -1;
        }
        if (semMove(semId, -1, &deadline)) return semId;
        if (errno == EIDRM || errno == EINVAL) continue;
        if (errno == EAGAIN)
            lockLog(
                room::Format("boot lock semaphore 0x%x not free within %ld s: refused",
                             KEST_BOOT_SEM_KEY, waitSec),
                "boot lock semaphore 0x%x not free within %ld s (last taken by pid %d): refused",
                KEST_BOOT_SEM_KEY, waitSec, semctl(semId, 0, GETPID));
        else
            lockLog("", "semop fail semid %d: %s\n", semId, ErrnoText(errno).text);
        return -1;
    }
}

// Writes one character to the install flag; 0 or the failing step's name.
const char *writeInstallFlag(char c) {
    kestcore::Fd fd(open(KEST_BOOT_INSTALL_FLAG, O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return "open";
    if (WLIBCProcWrite(fd.get(), &c, 1) != 1) return "write";
    return nullptr;
}

int mountAs(const char *device, const char *mountPoint, const char *type) {
    return mount(device, mountPoint, type, MS_SILENT, nullptr) == 0 ? 0 : errno;
}

}  // namespace

int KESTBootSemGet(int *semId) {
    if (!semId) return 0;
    int id = semOfRoot(deadlineIn(waitSeconds()));
    if (id < 0) {
        lockLog("", "KESTBootSemGet fail: %s\n", ErrnoText(errno).text);
        return 0;
    }
    *semId = id;
    return 1;
}

int KESTBootSemSignal(void) {
    // Raising a semaphore this process does not hold would let two writers in.
    if (!gHeld) return 0;
    if (gHeldId >= 0 && !semMove(gHeldId, 1)) {
        lockLog("", "semop fail semid %d: %s\n", gHeldId, ErrnoText(errno).text);
        return 0;
    }
    gHeld = false;
    gHeldId = -1;
    fileLockRelease();
    writeCounts();
    return 1;
}

int KESTBootLock(void) {
    // One bound for both: the file first, always, then the semaphore that
    // other users of the key see.
    long waitSec = waitSeconds();
    struct timespec deadline = deadlineIn(waitSec);
    if (!fileLockTake(deadline, waitSec)) {
        lockLog("", "Wait fail");
        writeCounts();
        return 0;
    }
    int semId = semTake(deadline, waitSec);
    if (semId == -1) {
        fileLockRelease();
        lockLog("", "Wait fail");
        writeCounts();
        return 0;
    }
    gHeld = true;
    gHeldId = semId == kNoSem ? -1 : semId;
    const char *failed = writeInstallFlag('1');
    if (!failed) return 1;
    if (failed[0] == 'o')
        BOOT_LOG("failed to open %s", KEST_BOOT_INSTALL_FLAG);
    else
        BOOT_LOG("failed to inc refcnt on %s", KEST_BOOT_INSTALL_FLAG);
    KESTBootSemSignal();
    return 0;
}

int KESTBootUnlock(void) {
    int result = 1;
    const char *failed = writeInstallFlag('0');
    if (failed) {
        if (failed[0] == 'o')
            BOOT_LOG("failed to open %s", KEST_BOOT_INSTALL_FLAG);
        else
            BOOT_LOG("failed to dec refcnt on %s", KEST_BOOT_INSTALL_FLAG);
        result = 0;
    }
    if (gHeld && !KESTBootSemSignal()) lockLog("", "Signal fail");
    return result;
}

int KESTBootDeviceMount(const char *device, const char *mountPoint) {
    if (!device || !mountPoint) return -1;
    // The mount point is a fixed name that anyone may make first: what the
    // partition is written through must be root's own directory.
    if (WLIBCRootDirEnsure(mountPoint, 0755) != 0) {
        BOOT_LOG("failed to mkdir.");
        return -1;
    }
    int err = mountAs(device, mountPoint, "ext2");
    if (err == 0) return 0;
    if (err == EBUSY) return -1;
    err = mountAs(device, mountPoint, "vfat");
    if (err == 0) return 0;
    if (err == EBUSY) return -1;
    BOOT_LOG("failed to mount boot device %s %s (errno:%d)", device, mountPoint, err);
    return -1;
}

namespace {

int bootMountAt(const char *device, const char *mountPoint, int mount) {
    if (mount == 1) {
        // A partition mounted without the lock could be written by two
        // programs at once.
        if (!KESTBootLock()) {
            BOOT_LOG("boot lock not taken: %s not mounted", device);
            return -1;
        }
        if (KESTBootDeviceMount(device, mountPoint) != 0) {
            KESTBootUnlock();
            return -1;
        }
        return 0;
    }
    // Only the lock's holder unmounts: another program's live mount there
    // is none of this caller's.
    if (!gHeld) return 0;
    // Anyone may hold the mounted partition busy (a directory of it as a
    // working directory): it is flushed and detached from the name at once,
    // so that the next mount there is never refused for it.
    kestcore::Fd mounted(open(mountPoint, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (mounted.get() >= 0) syncfs(mounted.get());
    umount2(mountPoint, MNT_DETACH | UMOUNT_NOFOLLOW);
    KESTBootUnlock();
    return 0;
}

}  // namespace

int KESTBootMount(const char *device, int mount) {
    return bootMountAt(device ? device : KEST_BOOT_PARTITION2, KEST_BOOT_MOUNT_POINT, mount);
}

int KESTBootEfiMount(int mount) {
    return bootMountAt(KEST_BOOT_PARTITION1, KEST_BOOT_EFI_MOUNT_POINT, mount);
}

int KESTBootPartition1Mount(void) { return KESTBootMount(KEST_BOOT_PARTITION1, 1); }
int KESTBootPartition2Mount(void) { return KESTBootMount(KEST_BOOT_PARTITION2, 1); }
int KESTBootPartition1Umount(void) { return KESTBootMount(KEST_BOOT_PARTITION1, 0); }
int KESTBootPartition2Umount(void) { return KESTBootMount(KEST_BOOT_PARTITION2, 0); }
int KESTBootInstallFlagEnabled(void) { return 1; }
