#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <unistd.h>

#include "kestcore/boot.h"
#include "kestcore/proc.h"
#include "kestcore/root_own.h"
#include "kestcore_internal.h"

static const char kSource[] = "boot/boot_lock";

// "%s(%d)" lines of this source.
#define BOOT_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, kSource, __LINE__, ##__VA_ARGS__)

namespace {

// Only root mounts boot partitions; anyone else must neither take nor break the lock.
constexpr int kSemMode = 0600;

// Whether this process holds the semaphore. The kernel's undo entries are
// per process and a forked child has none, so the child holds nothing.
bool gHeld = false;

void forgetHoldInChild() { gHeld = false; }

struct RegisterForkHandler {
    RegisterForkHandler() { pthread_atfork(nullptr, nullptr, forgetHoldInChild); }
} gRegisterForkHandler;

union SemArg {
    int val;
    struct semid_ds *buf;
    unsigned short *array;
};

// Moves the semaphore by delta with undo, waiting while it is taken.
bool semMove(int semId, short delta) {
    struct sembuf op = {0, delta, SEM_UNDO};
    for (;;) {
        if (semop(semId, &op, 1) == 0) return true;
        if (errno != EINTR) return false;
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
    int id = semget(KEST_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | kSemMode);
    if (id >= 0) {
        SemArg arg;
        arg.val = 1;
        if (semctl(id, 0, SETVAL, arg) != 0) return 0;
    } else {
        if (errno != EEXIST) return 0;
        id = semget(KEST_BOOT_SEM_KEY, 1, kSemMode);
        if (id < 0) return 0;
    }
    *semId = id;
    return 1;
}

int KESTBootSemSignal(void) {
    int semId = -1;
    if (!KESTBootSemGet(&semId)) {
        syslog(LOG_ERR, "KESTBootSemGet fail\n");
        return 0;
    }
    // Raising a semaphore this process does not hold would let two writers in.
    if (!gHeld) return 0;
    if (!semMove(semId, 1)) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
        return 0;
    }
    gHeld = false;
    return 1;
}

int KESTBootLock(void) {
    int semId = -1;
    if (!KESTBootSemGet(&semId)) {
        syslog(LOG_ERR, "KESTBootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    if (!semMove(semId, -1)) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    gHeld = true;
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
    if (gHeld && !KESTBootSemSignal()) syslog(LOG_ERR, "Signal fail");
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
        // The mount goes on without the lock, as callers expect; only a held
        // lock is ever released.
        KESTBootLock();
        if (KESTBootDeviceMount(device, mountPoint) != 0) {
            KESTBootUnlock();
            return -1;
        }
        return 0;
    }
    umount(mountPoint);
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
