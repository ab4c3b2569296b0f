// The host's view of the unit's session store (kestcgi/session_db.h): its
// own logins live there with the host's time-out, kept as the hash of their
// id only; a session that the session functions made (a node's session,
// which never ends) is honoured the same way.
#pragma once

#include <ctime>
#include <string>

#include "kestcgi/session_db.h"

namespace KEST {

struct Session {
    std::string account;
};

class SessionStore {
public:
    SessionStore(const std::string &path, int timeoutSeconds, size_t maxLogins)
        : db_(path), timeout_(timeoutSeconds), max_(maxLogins) {}

    bool ok() const { return db_.ok(); }
    // A new login's id (hex text), "" on failure; the least recently used of
    // the host's logins gives way when there are too many.
    std::string Create(const std::string &account, const std::string &remote, time_t now);
    // The live session of `sid` (its use time renewed); false when none.
    bool Find(const std::string &sid, time_t now, Session &out);
    bool Remove(const std::string &sid) { return db_.Remove(sid); }

private:
    SessionDB db_;
    int timeout_;
    size_t max_;
};

}  // namespace KEST
