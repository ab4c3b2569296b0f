/*
 * Keeps for each thread a table of lock files with the open stream, the nesting count and the lock
 * operation of each. Users of the table walk it up to the entry whose bit is 0, so that entry must
 * stay last and every real entry needs a nonzero bit. A fork handler resets the child's copy, so
 * the child does not take the parent's locks for its own.
 */
#include <pthread.h>

#include "kestcore/file_lock.h"
#include "kestcore_internal.h"

static const char kSource[] = "file_lock_table_get";

namespace {

// The trailing slash is needed, as the file names are joined on as string literals.
#define KC_LOCK_DIR "/run/kestsdk/lock/"

// This thread's lock files, in table order, then the end entry.
thread_local WLIBLOCKEDFILE tTable[WLIBC_LOCK_TABLE_ENTRIES + 1] = {
    {nullptr, KC_LOCK_DIR "lock_kestinfo", WLIBC_LOCK_KESTINFO, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_pw", WLIBC_LOCK_PW, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_gr", WLIBC_LOCK_GR, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_rc", WLIBC_LOCK_RC, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_host", WLIBC_LOCK_HOST, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_smb", WLIBC_LOCK_SMB, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_exports", WLIBC_LOCK_EXPORTS, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_nw", WLIBC_LOCK_NW, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_apple", WLIBC_LOCK_APPLE, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_snmp", WLIBC_LOCK_SNMP, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_win", WLIBC_LOCK_WIN, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_tapebkp", WLIBC_LOCK_TAPEBKP, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_connect", WLIBC_LOCK_CONNECT, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_usbidmap", WLIBC_LOCK_USBIDMAP, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_duseruid", WLIBC_LOCK_DUSERUID, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_dusergid", WLIBC_LOCK_DUSERGID, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_fstab", WLIBC_LOCK_FSTAB, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_hotswap", WLIBC_LOCK_HOTSWAP, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_space", WLIBC_LOCK_SPACE, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_ttys1", WLIBC_LOCK_TTYS1, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_srvmgr", WLIBC_LOCK_SRVMGR, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_kestmount", WLIBC_LOCK_KESTMOUNT, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_lunbkptask", WLIBC_LOCK_LUNBKPTASK, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_lunbkp_env", WLIBC_LOCK_LUNBKP_ENV, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_pkg", WLIBC_LOCK_PKG, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_ftp_currlog", WLIBC_LOCK_FTP_CURRLOG, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_sshd_refernce", WLIBC_LOCK_SSHD_REFERNCE, 0, 0},
    {nullptr, KC_LOCK_DIR "lock_sftp_currlog", WLIBC_LOCK_SFTP_CURRLOG, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// In a forked child the inherited lock files are closed without unlocking:
// the lock belongs to the open file that the parent still holds.
void dropTableInChild() {
    // The handler runs in the child's only thread, the one that forked, so tTable is that thread's
    // inherited table.
    for (WLIBLOCKEDFILE *e = tTable; e->bit; e++) {
        if (e->stream) fclose(e->stream);
        // A leftover stream would make the next lock request count as a nested hold and skip
        // flock, leaving the child without a lock.
        e->stream = nullptr;
        e->count = 0;
        e->operation = 0;
    }
}

// The constructor of the one global object registers the handler during static initialization.
// Only the child handler is given, so the parent keeps its streams and counts.
struct RegisterForkHandler {
    RegisterForkHandler() {
        if (pthread_atfork(nullptr, nullptr, dropTableInChild) != 0)
            KC_LOG(LOG_ERR, "Failed to register fork handler (%m)");
    }
} gRegisterForkHandler;

}  // namespace

// The pointer is never null and belongs to the calling thread: it must not be used after that
// thread ends. Since each thread opens its own streams, flock also keeps threads of one process
// apart.
WLIBLOCKEDFILE *WLIBCFileLockTable(void) { return tTable; }
