/*
 * Looks a user up by name and applies the account without calling regainRoot first; a null or
 * unknown name gives false.
 */
#include "credentials_internal.h"
#include "kestcore/credentials.h"

bool ResetCredentialsToUser(const char *user, bool effectiveOnly) {
    kestcore::Account account;
    if (!user || !kestcore::lookupAccountByName(user, &account)) return false;
    return kestcore::applyAccount(&account.pw, effectiveOnly);
}

bool ResetCredentialsToUser(const std::string &user, bool effectiveOnly) {
    return ResetCredentialsToUser(user.c_str(), effectiveOnly);
}
