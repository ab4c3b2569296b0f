/*
 * Looks accounts up in the user database and switches the process to them. A lookup fills the
 * caller's Account, whose passwd strings point into its buffer, so the buffer must stay alive and
 * unchanged while pw is in use. With effective ids only, applyAccount leaves the real and saved
 * ids alone, which is what lets regainRoot go back to 0 later.
 */
#include <errno.h>
#include <grp.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "credentials_internal.h"

namespace kestcore {

namespace {

constexpr int kAuthError = LOG_AUTH | LOG_ERR;

bool allocate(Account *account) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system names no limit; 16384 bytes are used then.
    if (size <= 0) size = 16384;
    try {
        account->buffer.assign(static_cast<size_t>(size), '\0');
    } catch (...) {
        syslog(kAuthError, "ERROR: malloc(%ld) [%s]", size, strerror(ENOMEM));
        return false;
    }
    return true;
}

}  // namespace

bool lookupAccountByName(const char *name, Account *account) {
    if (!allocate(account)) return false;
    struct passwd *found = nullptr;
    int rc = getpwnam_r(name, &account->pw, account->buffer.data(), account->buffer.size(), &found);
    // A missing name leaves found null with rc 0, while a real error sets rc, so found decides and
    // rc only picks the message.
    if (!found) {
        syslog(kAuthError, "ERROR: getpwnam(%s) [%s]", name, rc ? strerror(rc) : "Name not found");
        return false;
    }
    return true;
}

bool lookupAccountByUid(uid_t uid, Account *account) {
    if (!allocate(account)) return false;
    struct passwd *found = nullptr;
    int rc = getpwuid_r(uid, &account->pw, account->buffer.data(), account->buffer.size(), &found);
    if (!found) {
        syslog(kAuthError, "ERROR: getpwuid(%d) [%s]", static_cast<int>(uid),
               rc ? strerror(rc) : "UID not found");
        return false;
    }
    return true;
}

bool applyAccount(const struct passwd *pw, bool effectiveOnly) {
    // Groups are changed before the user id: once the user id is no longer 0, the process may not
    // change its groups freely.
    if (initgroups(pw->pw_name, pw->pw_gid) != 0) {
        syslog(kAuthError, "ERROR: initgroups(%s, %d) [%s]", pw->pw_name,
               static_cast<int>(pw->pw_gid), strerror(errno));
        return false;
    }
    if (effectiveOnly) {
        if (getegid() != pw->pw_gid && setegid(pw->pw_gid) != 0) return false;
        if (geteuid() != pw->pw_uid && seteuid(pw->pw_uid) != 0) return false;
        return true;
    }
    return setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) == 0 &&
           setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) == 0;
}

bool regainRoot(const char *function) {
    // The group is restored while the effective user may still be an ordinary one, so it relies on
    // a real or saved group id of 0.
    if ((getegid() != 0 && setegid(0) != 0) || (geteuid() != 0 && seteuid(0) != 0)) {
        syslog(kAuthError, "ERROR: You shall not pass by %s!", function);
        return false;
    }
    return true;
}

}  // namespace kestcore
