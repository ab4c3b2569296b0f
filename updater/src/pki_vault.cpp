// The machine-bound key store on the boot partition: one secret box of 512
// bytes, opened and sealed with the unit's key and its fixed nonce.
#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "kestcore/boot.h"
#include "updater/updater_hooks.h"
#include "updater_files.h"

namespace {

const char kVaultDir[] = "/tmp/bootmnt";
const int kMountTries = 5;
const size_t kNonceSize = crypto_secretbox_NONCEBYTES;

static_assert(PKI_VAULT_SIZE == PKI_VAULT_RECORD_SIZE + crypto_secretbox_MACBYTES,
              "the store is the record and its tag");

// Key and nonce of one use, wiped when it ends.
struct Secrets {
    unsigned char key[PKI_VAULT_KEY_SIZE];
    unsigned char nonce[kNonceSize];
    // Runs on every way out of the using function, early returns included. sodium_memzero is used
    // because a plain memset before the end of the object's life may be optimised away.
    ~Secrets() {
        sodium_memzero(key, sizeof key);
        sodium_memzero(nonce, sizeof nonce);
    }
};

// Legacy and current opening differ only in the key; the nonce is the serial digest in both. After
// a failure s may be partly filled, and its destructor wipes that too.
bool secretsFor(Secrets *s, bool legacy, const char *keyMessage) {
    bool keyOk = legacy ? PKIVaultDeriveLegacyKey(s->key) : PKIVaultDeriveKey(s->key);
    if (!keyOk) {
        syslog(LOG_ERR, "%s", keyMessage);
        return false;
    }
    if (!PKIVaultHashSerial(s->nonce, sizeof s->nonce)) {
        syslog(LOG_ERR, "fail to get nonce");
        return false;
    }
    return true;
}

// Opens the store into record (PKI_VAULT_RECORD_SIZE bytes); the legacy
// opening tells why a store is refused.
bool openStore(bool legacy, unsigned char *record) {
    Secrets s;
    if (!secretsFor(&s, legacy, "fail to get legacy key")) return false;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    updt::Fd fd(::open(PKI_VAULT_PATH, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        syslog(LOG_CRIT, "unable to load the Vault (open), %s", strerror(errno));
        return false;
    }
    struct stat st;
    // Type and size are asked of the open descriptor, not of the path, so they describe the very
    // file that is read below.
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (legacy) syslog(LOG_CRIT, "invalid Vault: !S_ISREG");
        return false;
    }
    if (st.st_size != PKI_VAULT_SIZE) {
        if (legacy) syslog(LOG_CRIT, "invalid Vault: st_size");
        return false;
    }
    unsigned char sealed[PKI_VAULT_SIZE];
    ssize_t got = read(fd.get(), sealed, sizeof sealed);
    bool ok = got == static_cast<ssize_t>(sizeof sealed);
    if (!ok) syslog(LOG_ERR, "unable to read the Vault");
    // The tag is verified first: a store sealed with another key, or changed in one bit, is
    // refused here.
    if (ok && crypto_secretbox_open_easy(record, sealed, sizeof sealed, s.nonce, s.key) != 0) {
        if (legacy) syslog(LOG_ERR, "fail to decrypt vault");
        ok = false;
    }
    // Closed by hand so that the result can be checked. A failure here answers false although
    // record may already hold the opened content, so callers must wipe it on false as well.
    if (close(fd.release()) != 0) {
        syslog(LOG_CRIT, "unable to load the Vault (close), %s", strerror(errno));
        ok = false;
    }
    return ok;
}

// The only copy of the record is replaced whole: a new file beside it,
// synced, renamed over it, and the directory synced.
bool replaceStore(const unsigned char *sealed) {
    // The temporary name lies in the store's own directory because rename replaces a file
    // atomically only within one file system. mkostemp fills in the X characters, and the rename
    // and unlink below use the resulting name.
    char temp[] = "/tmp/bootmnt/Sone.9.XXXXXX";
    updt::Fd fd(mkostemp(temp, O_CLOEXEC));
    if (fd.get() < 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (open), %s", strerror(errno));
        return false;
    }
    const char *failed = nullptr;
    // The chain stops at the first step that fails, which keeps its errno for the log line. Taking
    // away write permission does not hinder the write below, as the descriptor is already open.
    // The rename comes last, after the content is synced, so any failure in the chain leaves the
    // old store in place.
    if (fchmod(fd.get(), 0400) != 0)
        failed = "open";
    else if (!updt::writeAll(fd.get(), sealed, PKI_VAULT_SIZE))
        failed = "write";
    else if (fsync(fd.get()) != 0)
        failed = "fsync";
    else if (close(fd.release()) != 0)
        failed = "close";
    else if (rename(temp, PKI_VAULT_PATH) != 0)
        failed = "rename";
    if (failed) {
        syslog(LOG_CRIT, "unable to flush the Vault (%s), %s", failed, strerror(errno));
        // Comes after the log line, since unlink may change errno.
        unlink(temp);
        return false;
    }
    // Syncing the directory makes the rename itself last through a power loss. A failure here
    // answers false although the new store already stands under its name.
    updt::Fd dir(::open(kVaultDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || fsync(dir.get()) != 0) {
        syslog(LOG_CRIT, "unable to flush the Vault (fsync), %s", strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

bool PKIVaultMountBoot(void) {
    for (int i = 0; i < kMountTries; i++) {
        if (KESTBootPartition2Mount() == 0) return true;
        // Each failed try is followed by an unmount, so the next one does not start on top of a
        // half-made mount; its result does not matter here.
        KESTBootPartition2Umount();
    }
    return false;
}

bool PKIVaultUnmountBoot(void) {
    for (int i = 0; i < kMountTries; i++)
        if (KESTBootPartition2Umount() == 0) return true;
    return false;
}

// Answers only whether the store opens with the current key; the record is wiped and not handed
// out.
bool PKIVaultLoad(void) {
    unsigned char record[PKI_VAULT_RECORD_SIZE];
    bool ok = openStore(false, record);
    sodium_memzero(record, sizeof record);
    return ok;
}

// On true the caller owns the plain record and has to wipe it. On a wrong size the buffer is left
// untouched, as its real extent is in doubt.
bool PKIVaultLoadLegacy(unsigned char *record, size_t size) {
    if (!record || size != PKI_VAULT_RECORD_SIZE) return false;
    if (openStore(true, record)) return true;
    sodium_memzero(record, size);
    return false;
}

// Seals with the current key, whichever key the record was opened with: PKIVaultLoadLegacy
// followed by this call moves a store from the legacy key to the current one.
bool PKIVaultFlush(const unsigned char *record, size_t size) {
    if (!record || size != PKI_VAULT_RECORD_SIZE) return false;
    Secrets s;
    if (!secretsFor(&s, false, "fail to get key")) return false;
    unsigned char sealed[PKI_VAULT_SIZE];
    bool ok = crypto_secretbox_easy(sealed, record, size, s.nonce, s.key) == 0;
    if (!ok)
        syslog(LOG_CRIT, "unable to flush the Vault (encrypt)");
    else
        ok = replaceStore(sealed);
    sodium_memzero(sealed, sizeof sealed);
    return ok;
}
