// The boot partitions, mounted one at a time across the unit under a
// system-wide semaphore and a reference count kept by the kernel.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define KEST_BOOT_SEM_KEY 0x9335808
#define KEST_BOOT_INSTALL_FLAG "/proc/sys/kernel/kest_install_flag"
#define KEST_BOOT_PARTITION1 "/dev/kestboot1"
#define KEST_BOOT_PARTITION2 "/dev/kestboot2"
#define KEST_BOOT_MOUNT_POINT "/tmp/bootmnt"
#define KEST_BOOT_EFI_MOUNT_POINT "/boot/efi"

// The lock is first an flock on root's own file /run/lock/kest-boot/boot.lock
// (no other user can reach it), then the semaphore at the key, which other
// users of the key see. The semaphore counts only as root made it (creator
// and owner root, no one else may alter it) and set it up; any other, and a
// set of root's left half made for a few seconds, is removed and made again,
// logged. When the system has no semaphore id left (ENOSPC), the lock goes
// on under the file alone, logged. A held lock is waited for at most KEST_BOOT_LOCK_WAIT_SEC seconds
// (default 300) of the environment, then KESTBootLock answers 0 with the
// cause logged. Nothing is mounted without the lock, and only its holder
// unmounts (flushed, and detached even when someone holds it busy).
int KESTBootSemGet(int *semId);
int KESTBootLock(void);
int KESTBootUnlock(void);
int KESTBootSemSignal(void);
int KESTBootDeviceMount(const char *device, const char *mountPoint);
int KESTBootMount(const char *device, int mount);
int KESTBootEfiMount(int mount);
int KESTBootPartition1Mount(void);
int KESTBootPartition2Mount(void);
int KESTBootPartition1Umount(void);
int KESTBootPartition2Umount(void);
int KESTBootInstallFlagEnabled(void);
// Unmounts what a program killed while holding the boot partition left at
// KEST_BOOT_MOUNT_POINT, under the boot lock, so that no live holder's mount
// is touched. The number of mounts cleared, or -1 when the lock cannot be
// taken or an unmount fails.
int KESTBootStaleMountClear(void);

#ifdef __cplusplus
}
#endif
