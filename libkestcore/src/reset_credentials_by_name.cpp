/*
 * Switches to a named user after regainRoot succeeds; if that fails, the name is not looked up.
 */
#include "credentials_internal.h"
#include "kestcore/credentials.h"

bool ResetCredentialsByName(const char *user, bool effectiveOnly) {
    return kestcore::regainRoot("ResetCredentialsByName") &&
           ResetCredentialsToUser(user, effectiveOnly);
}

bool ResetCredentialsByName(const std::string &user, bool effectiveOnly) {
    return ResetCredentialsByName(user.c_str(), effectiveOnly);
}
