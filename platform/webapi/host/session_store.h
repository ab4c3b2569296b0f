// Login sessions of the host, in its memory only: a random id per login,
// ended by logout or after a time without use. Ids are kept only as their
// hash, so a lookup compares hashes, never the secret itself.
#pragma once

#include <ctime>
#include <map>
#include <string>

namespace KEST {

struct Session {
    std::string account;
    bool admin = false;
    time_t lastUse = 0;
};

class SessionStore {
public:
    SessionStore(int timeoutSeconds, size_t maxSessions)
        : timeout_(timeoutSeconds), max_(maxSessions) {}

    // A new session's id (hex text); the oldest session gives way when the
    // store is full.
    std::string Create(const std::string &account, bool admin, time_t now);
    // The live session of `sid` (its use time renewed), or null.
    const Session *Find(const std::string &sid, time_t now);
    bool Remove(const std::string &sid);
    size_t Size() const { return sessions_.size(); }

private:
    static std::string keyOf(const std::string &sid);

    int timeout_;
    size_t max_;
    std::map<std::string, Session> sessions_;
};

}  // namespace KEST
