// Locks on the platform's shared resources: flock on lock files under
// "/run/kestsdk/lock", counted per thread, dropped in every forked child.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Resource bits; a request word is bits OR one operation below.
#define WLIBC_LOCK_PW 0x10u
#define WLIBC_LOCK_GR 0x20u
#define WLIBC_LOCK_SMB 0x40u
#define WLIBC_LOCK_RC 0x80u
#define WLIBC_LOCK_HOST 0x100u
#define WLIBC_LOCK_EXPORTS 0x200u
#define WLIBC_LOCK_NW 0x400u
#define WLIBC_LOCK_KESTINFO 0x800u
#define WLIBC_LOCK_APPLE 0x1000u
#define WLIBC_LOCK_SNMP 0x2000u
#define WLIBC_LOCK_WIN 0x4000u
#define WLIBC_LOCK_TAPEBKP 0x8000u
#define WLIBC_LOCK_CONNECT 0x10000u
#define WLIBC_LOCK_USBIDMAP 0x20000u
#define WLIBC_LOCK_DUSERUID 0x40000u
#define WLIBC_LOCK_DUSERGID 0x80000u
#define WLIBC_LOCK_FSTAB 0x100000u
#define WLIBC_LOCK_HOTSWAP 0x200000u
#define WLIBC_LOCK_SPACE 0x400000u
#define WLIBC_LOCK_TTYS1 0x800000u
#define WLIBC_LOCK_SRVMGR 0x1000000u
#define WLIBC_LOCK_KESTMOUNT 0x2000000u
#define WLIBC_LOCK_LUNBKPTASK 0x4000000u
#define WLIBC_LOCK_LUNBKP_ENV 0x8000000u
#define WLIBC_LOCK_PKG 0x10000000u
#define WLIBC_LOCK_FTP_CURRLOG 0x20000000u
#define WLIBC_LOCK_SSHD_REFERNCE 0x40000000u
#define WLIBC_LOCK_SFTP_CURRLOG 0x80000000u

// Operations: the flock ones.
#define WLIBC_LOCK_SH 0x1u
#define WLIBC_LOCK_EX 0x2u
#define WLIBC_LOCK_NB 0x4u
#define WLIBC_LOCK_UN 0x8u
#define WLIBC_LOCK_OP_MASK 0xFu

#define WLIBC_LOCK_TABLE_ENTRIES 28

typedef struct _tag_WLIBLOCKEDFILE_ {
    FILE *stream;      // open while this thread holds the lock
    const char *path;  // the lock file
    uint32_t bit;      // resource bit; 0 marks the end entry
    int count;         // nesting count of this thread's holds
    int operation;     // operation of the first hold
} WLIBLOCKEDFILE;

int WLIBCFileLock(unsigned int request, int timeoutSec);
int WLIBCFileUnlock(unsigned int bits);
int WLIBCFileLockCheckDir(void);
int WLIBCFileLockCloseAll(void);
WLIBLOCKEDFILE *WLIBCFileLockTable(void);

#ifdef __cplusplus
}
#endif
