// The host's accounts: a JSON file (mode 0600) that only the setup command
// writes, holding for each account a libsodium password hash, whether it is
// an administrator, and optionally the secret of its one-time codes:
//
//   {"accounts": {"name": {"hash": "$argon2id$...", "admin": true,
//                          "otp_secret": "<hex>"}}}
//
// There is no built-in account.
#pragma once

#include <ctime>
#include <string>

namespace KEST {

class AccountStore {
public:
    explicit AccountStore(std::string path) : path_(std::move(path)) {}

    // Adds or replaces an account. With `withOtp` a new secret is made and
    // put into `otpSecret`. False on a bad name, an empty password or a
    // failed write.
    bool Add(const std::string &name, const std::string &password, bool admin, bool withOtp,
             std::string &otpSecret) const;
    bool Remove(const std::string &name) const;

    // Checks a login: 0, or the login refusal code (400 unknown account or
    // wrong password, 403 one-time code needed, 404 wrong one-time code).
    // `admin` tells whether the account is an administrator.
    int Verify(const std::string &name, const std::string &password, const std::string &otpCode,
               time_t now, bool &admin) const;

    // Whether the account exists; `admin` tells whether it is an administrator.
    bool Lookup(const std::string &name, bool &admin) const;

    static bool IsAccountName(const std::string &name);

private:
    std::string path_;
};

}  // namespace KEST
