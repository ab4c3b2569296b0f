/*
 * Switches to the account that owns a file, found by looking up the file's uid. It does not call
 * regainRoot itself, unlike ResetCredentialsByExecutable, which does so first.
 */
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>

#include "credentials_internal.h"
#include "kestcore/credentials.h"

// The owner's account, effective ids only when the file's group is 1.
bool ResetCredentialsToFileOwner(const char *path, bool followLinks) {
    if (!path) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: path shall NOT be NULL");
        return false;
    }
    struct stat st;
    // Without followLinks a symbolic link is judged by its own owner and group, not those of its
    // target.
    if ((followLinks ? stat(path, &st) : lstat(path, &st)) != 0) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: stat(%s) [%s]", path, strerror(errno));
        return false;
    }
    kestcore::Account account;
    // An owner uid for which no account is found ends here, with no credentials applied.
    if (!kestcore::lookupAccountByUid(st.st_uid, &account)) return false;
    return kestcore::applyAccount(&account.pw, st.st_gid == 1);
}

bool ResetCredentialsToFileOwner(const std::string &path, bool followLinks) {
    return ResetCredentialsToFileOwner(path.c_str(), followLinks);
}
