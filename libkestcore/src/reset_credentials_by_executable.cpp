/*
 * Takes on the identity of a file's owner after regainRoot succeeds; if that fails, the file is
 * not looked at.
 */
#include "credentials_internal.h"
#include "kestcore/credentials.h"

bool ResetCredentialsByExecutable(const char *path, bool followLinks) {
    return kestcore::regainRoot("ResetCredentialsByExecutable") &&
           ResetCredentialsToFileOwner(path, followLinks);
}

bool ResetCredentialsByExecutable(const std::string &path, bool followLinks) {
    return ResetCredentialsByExecutable(path.c_str(), followLinks);
}
