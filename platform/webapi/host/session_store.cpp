#include "session_store.h"

#include <sodium.h>

namespace KEST {

namespace {

const size_t kSidBytes = 32;

std::string hex(const unsigned char *bytes, size_t len) {
    std::string out(len * 2 + 1, '\0');
    sodium_bin2hex(&out[0], out.size(), bytes, len);
    out.pop_back();
    return out;
}

}  // namespace

std::string SessionStore::keyOf(const std::string &sid) {
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof(hash), reinterpret_cast<const unsigned char *>(sid.data()),
                       sid.size(), nullptr, 0);
    return hex(hash, sizeof(hash));
}

std::string SessionStore::Create(const std::string &account, bool admin, time_t now) {
    if (sodium_init() < 0) return "";
    while (sessions_.size() >= max_ && !sessions_.empty()) {
        auto oldest = sessions_.begin();
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse) oldest = it;
        sessions_.erase(oldest);
    }
    unsigned char bytes[kSidBytes];
    randombytes_buf(bytes, sizeof(bytes));
    std::string sid = hex(bytes, sizeof(bytes));
    sodium_memzero(bytes, sizeof(bytes));
    sessions_[keyOf(sid)] = Session{account, admin, now};
    return sid;
}

const Session *SessionStore::Find(const std::string &sid, time_t now) {
    if (sid.size() != kSidBytes * 2) return nullptr;
    auto it = sessions_.find(keyOf(sid));
    if (it == sessions_.end()) return nullptr;
    if (now - it->second.lastUse >= timeout_ || now < it->second.lastUse) {
        sessions_.erase(it);
        return nullptr;
    }
    it->second.lastUse = now;
    return &it->second;
}

bool SessionStore::Remove(const std::string &sid) { return sessions_.erase(keyOf(sid)) > 0; }

}  // namespace KEST
