/*
 * Keeps login accounts in one JSON file and checks logins against it. Each call reads the file
 * afresh, so there is no cached state; Add and Remove change the parsed accounts and write the
 * whole file back. Passwords are stored as libsodium hashes, and an account may also require a
 * one-time code.
 */
#include "account_store.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "json_ext.h"
#include "totp.h"
#include "webapi/api_error.h"

namespace KEST {

namespace {

const size_t kMaxFileBytes = 16 * 1024 * 1024;
// Applies both when an account is added and when a login is checked, so no stored password can be
// too long to log in with.
const size_t kMaxPasswordBytes = 1024;

// A hash of a random password that nobody knows, made with the parameters
// of Add: an unknown account is checked against it, so that it costs the
// same time as a known one and the answer's time does not tell which.
const char kNobodysHash[] =
    "$argon2id$v=19$m=65536,t=2,p=1$oJ2yVlucODiTVV1hmyVjrQ$"
    "RDNKyNhl/TGy/Rb4W5MS36FMiX7gR0+GqlW3rZjLB+M";

// Text that is too long, is not JSON or has no "accounts" object gives false, so Add and Remove
// stop instead of replacing a damaged file.
bool readAccounts(const std::string &path, Json::Value &accounts) {
    accounts = Json::Value(Json::objectValue);
    std::ifstream in(path);
    if (!in.is_open()) return true;  // no account yet
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value v;
    if (text.size() > kMaxFileBytes || !JsonExt::fromString(text, v)) return false;
    return JsonExt::getObject(v, "accounts", accounts);
}

// Replaces the file through a private temporary file and a rename, so a
// reader sees the old or the new accounts, never a part.
bool writeAccounts(const std::string &path, const Json::Value &accounts) {
    Json::Value v;
    v["accounts"] = accounts;
    std::string text = JsonExt::toString(v) + "\n";
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string dir = path.substr(0, slash);
        std::string partial;
        // For "/data/web/f" this tries "/" and "/data" with mode 0755, and the last directory
        // follows with 0700. Results are ignored because existing directories fail too; a missing
        // directory shows up when mkstemp fails.
        for (size_t p = 1; p != std::string::npos; p = dir.find('/', p + 1)) {
            partial = dir.substr(0, p == std::string::npos ? dir.size() : p);
            mkdir(partial.c_str(), 0755);
        }
        mkdir(dir.c_str(), 0700);
    }
    // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
    // writes the real name into `tmp`.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(&tmp[0]);
    if (fd < 0) return false;
    // A short write counts as a failure. fsync comes before the rename so that after a crash the
    // final name does not refer to unwritten data.
    bool ok = fchmod(fd, 0600) == 0 &&
              write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}

}  // namespace

bool AccountStore::IsAccountName(const std::string &name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

bool AccountStore::Add(const std::string &name, const std::string &password, bool admin,
                       bool withOtp, std::string &otpSecret) const {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure.
    if (!IsAccountName(name) || password.empty() || password.size() > kMaxPasswordBytes ||
        sodium_init() < 0)
        return false;
    Json::Value accounts;
    if (!readAccounts(path_, accounts)) return false;
    // The resulting string contains the salt and the cost parameters, so nothing else needs
    // storing to verify it.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return false;
    Json::Value account;
    account["hash"] = hash;
    account["admin"] = admin;
    otpSecret.clear();
    if (withOtp) {
        otpSecret = Totp::NewSecret();
        account["otp_secret"] = otpSecret;
    }
    // Replaces the whole entry: adding an existing name again without a one-time code also drops
    // its old secret.
    accounts[name] = account;
    return writeAccounts(path_, accounts);
}

bool AccountStore::Remove(const std::string &name) const {
    Json::Value accounts;
    if (!readAccounts(path_, accounts) || !accounts.isMember(name)) return false;
    accounts.removeMember(name);
    return writeAccounts(path_, accounts);
}

bool AccountStore::Lookup(const std::string &name, bool &admin) const {
    admin = false;
    Json::Value accounts, account;
    if (!IsAccountName(name) || !readAccounts(path_, accounts) ||
        !JsonExt::getObject(accounts, name.c_str(), account))
        return false;
    JsonExt::getBool(account, "admin", admin);
    return true;
}

int AccountStore::Verify(const std::string &name, const std::string &password,
                         const std::string &otpCode, time_t now, bool &admin) const {
    admin = false;
    Json::Value accounts, account;
    std::string hash;
    // Decided before the name is looked at, so this quick refusal tells nothing about the account.
    if (sodium_init() < 0 || password.size() > kMaxPasswordBytes) return WEBAPI_ERR_LOGIN_FAILED;
    bool known = IsAccountName(name) && readAccounts(path_, accounts) &&
                 JsonExt::getObject(accounts, name.c_str(), account) &&
                 JsonExt::getString(account, "hash", hash);
    if (!known) hash = kNobodysHash;
    // The hash check must stay left of `!known`; the other way round, an unknown account would
    // skip it and answer sooner.
    if (crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) != 0 || !known)
        return WEBAPI_ERR_LOGIN_FAILED;
    std::string secret;
    if (JsonExt::getString(account, "otp_secret", secret) && !secret.empty()) {
        // Reached only with the right password, so the one-time code answers do not reveal
        // accounts to a caller without it.
        if (otpCode.empty()) return WEBAPI_ERR_LOGIN_OTP_REQUIRED;
        if (!Totp::Verify(secret, otpCode, now)) return WEBAPI_ERR_LOGIN_OTP_WRONG;
    }
    // `admin` stays false on every refusal because it is read only after all checks have passed.
    JsonExt::getBool(account, "admin", admin);
    return 0;
}

}  // namespace KEST
