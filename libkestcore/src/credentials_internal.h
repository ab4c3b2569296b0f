// Account lookup and switching shared by the credential functions.
#pragma once

#include <pwd.h>
#include <sys/types.h>

#include <vector>

namespace kestcore {

// A user database record with the buffer that holds its strings.
struct Account {
    struct passwd pw;
    std::vector<char> buffer;
};

// Looks the account up by name or by uid; false after logging why not.
bool lookupAccountByName(const char *name, Account *account);
bool lookupAccountByUid(uid_t uid, Account *account);

// Supplementary groups, then group and user ids, full or effective only.
bool applyAccount(const struct passwd *pw, bool effectiveOnly);

// Effective group and user id back to 0; false after logging the refusal
// line of the named function.
bool regainRoot(const char *function);

}  // namespace kestcore
