// Encryption settings and key files of shares. A key file holds the share's
// salt on its first line and the key content after it; it is 0600 in the
// share's root-only state directory. Key content is never logged.
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kest_share.h"
#include "names.h"
#include "state/state_file.h"
#include "storage_error.h"

using namespace KestStorage;

namespace {

// Manages a share's encryption flag, its salt and the key file in its state directory. Enabling
// fetches or makes the salt, writes salt and content to the key file, and only then stores the
// flag, so a stored flag is not set ahead of its key file. Disabling removes the key file before
// the cleared flag is stored. The read calls first check that the share exists.
#define ERR(code) KEST_STORAGE_ERR(code, "share_encryption")

const char kKeyFile[] = "key";

int fail(int code) {
    ERR(code);
    return -1;
}

// Copies the text with its terminating zero or nothing at all: a key, salt or path cut short would
// still look valid to the caller.
bool copyOut(const std::string &text, char *buf, size_t size) {
    if (buf == nullptr || text.size() >= size) return false;
    memcpy(buf, text.c_str(), text.size() + 1);
    return true;
}

// The settings of the existing share name; false with the error recorded.
bool settingsOf(const char *name, Json::Value &settings) {
    PKESTSHARE share = nullptr;
    if (KESTShareGet(name, &share) < 0) return false;
    KESTShareFree(share);
    settings = readState(shareStateDir(name), kSettingsFile);
    return true;
}

std::string keyFilePath(const char *name) { return shareStateDir(name) + "/" + kKeyFile; }

// Turns 16 random bytes into 32 hexadecimal digits; a byte of 10 becomes "0a". Digits contain no
// line break, so the salt fits on the key file's first line. An empty result means the random
// source failed.
std::string newSalt() {
    unsigned char bytes[16];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "";
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

// The share name whose key file path is path, or "" for any other path.
std::string shareOfKeyFile(const std::string &path) {
    const std::string root = std::string(kStateRoot) + "/";
    const std::string tail = std::string("/") + kKeyFile;
    // The length test comes first: it demands at least one character between root and tail and
    // keeps the subtractions below from wrapping around.
    if (path.size() <= root.size() + tail.size() || path.compare(0, root.size(), root) != 0 ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
        return "";
    const std::string name = path.substr(root.size(), path.size() - root.size() - tail.size());
    return isShareName(name.c_str()) ? name : "";
}

}  // namespace

int KESTShareEncryptionGet(const char *name, int *encryption) {
    PKESTSHARE share = nullptr;
    if (encryption == nullptr) return fail(kErrBadArgument);
    if (KESTShareGet(name, &share) < 0) return -1;
    *encryption = (share->status & KEST_SHARE_STATUS_ENCRYPTION) != 0 ? 1 : 0;
    KESTShareFree(share);
    return 0;
}

// Reads the "locked" setting, not the status bit that KESTShareEncryptionGet reports. A missing or
// non-boolean value counts as 0.
int KESTShareEncryptedGet(const char *name, int *encrypted) {
    Json::Value settings;
    if (encrypted == nullptr) return fail(kErrBadArgument);
    if (!settingsOf(name, settings)) return -1;
    *encrypted = settings["locked"].isBool() && settings["locked"].asBool() ? 1 : 0;
    return 0;
}

// Gives the path whether or not a key file is there; only the share has to exist.
int KESTShareEncKeyFileGet(const char *name, char *buf, size_t size) {
    Json::Value settings;
    if (!settingsOf(name, settings)) return -1;
    if (!copyOut(keyFilePath(name), buf, size)) return fail(kErrBadArgument);
    return 0;
}

int KESTShareEncKeySaltGet(const char *name, char *buf, size_t size) {
    Json::Value settings;
    if (!settingsOf(name, settings)) return -1;
    return withState(shareStateDir(name), kSettingsFile, [&](StateFile &state) {
        // The first request makes the salt and later ones return the same value.
        Json::Value &salt = state.value()["salt"];
        if (!salt.isString() || salt.asString().empty()) {
            const std::string made = newSalt();
            if (made.empty()) return fail(kErrSystemCall);
            salt = made;
            // Saved before it is handed out, so a key file cannot be written with a salt the
            // settings do not know. If the buffer then proves too small, the salt stays stored for
            // the next call.
            if (saveState(state) < 0) return -1;
        }
        if (!copyOut(salt.asString(), buf, size)) return fail(kErrBadArgument);
        return 0;
    });
}

int KESTShareEncDefaultKeyFileRead(const char *name, char *buf, size_t size) {
    Json::Value settings;
    if (!settingsOf(name, settings)) return -1;
    std::ifstream in(keyFilePath(name));
    if (!in) return fail(kErrOpen);
    std::string salt;
    // Consumes the salt line with its line break. What follows is returned unchanged:
    // "ab12\nsecret" gives "secret", and later line breaks are kept.
    std::getline(in, salt);
    std::stringstream content;
    content << in.rdbuf();
    // A short buffer has its own code, so the caller can tell it from a missing file and try a
    // larger one.
    if (!copyOut(content.str(), buf, size)) return fail(WLIBC_ERR_BUFFER_TOO_SMALL);
    return 0;
}

// A line break in the salt would shift the border between salt and content, so it is refused; the
// content may contain them. The path must be the key file path of a valid share name, which keeps
// this from writing elsewhere.
int KESTShareEncKeyFileWrite(const char *path, const char *salt, const char *content) {
    if (path == nullptr || salt == nullptr || content == nullptr || strchr(salt, '\n') != nullptr)
        return fail(kErrBadArgument);
    const std::string name = shareOfKeyFile(path);
    if (name.empty()) return fail(kErrBadArgument);
    if (!ensureStateDir(shareStateDir(name)) ||
        !writeFileAtomically(path, std::string(salt) + "\n" + content))
        return fail(kErrWrite);
    return 0;
}

int KESTShareEncryptionSet(const char *name, int encryption, const char *content) {
    PKESTSHARE share = nullptr;
    if (encryption && content == nullptr) return fail(kErrBadArgument);
    if (KESTShareGet(name, &share) < 0) return -1;
    int rc = 0;
    if (encryption) {
        char salt[64], path[4096];
        // The || chain stops at the first failure, so the file is written only with a salt and a
        // path in hand. A 32-digit salt needs 33 of the 64 bytes.
        rc = KESTShareEncKeySaltGet(name, salt, sizeof salt) < 0 ||
                     KESTShareEncKeyFileGet(name, path, sizeof path) < 0 ||
                     KESTShareEncKeyFileWrite(path, salt, content) < 0
                 ? -1
                 : 0;
        share->status |= KEST_SHARE_STATUS_ENCRYPTION;
    } else {
        // A key file that is already gone is fine, so disabling twice succeeds.
        if (unlink(keyFilePath(name).c_str()) != 0 && errno != ENOENT) rc = fail(kErrWrite);
        share->status &= ~static_cast<unsigned int>(KEST_SHARE_STATUS_ENCRYPTION);
    }
    // The flag was changed only in the record so far; after a failed key step it is dropped with
    // the record.
    if (rc == 0) rc = KESTShareUpdate(share);
    KESTShareFree(share);
    return rc;
}
