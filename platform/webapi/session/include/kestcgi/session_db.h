// The unit's one store of web login sessions, shared by the web API host
// (the logins it makes and checks) and the session functions (kest_cgi.h)
// that make sessions without a password. An SQLite file of root only, mode
// 0600, so a session outlives the process that made it and the host honours
// a session that another process made.
//
// A session is found by the hash of its id. The host's own logins keep only
// that hash; sessions made by the session functions keep their id too, so
// that their makers can find them again and hand them out once more.
#pragma once

#include <ctime>
#include <functional>
#include <string>

struct sqlite3;

namespace KEST {

constexpr const char *kWebSessionStorePath = "/usr/kest/etc/webapi/sessions.db";

struct SessionRecord {
    std::string key;        // hash of the id
    std::string sid;        // the id itself; empty for a login kept as a hash only
    std::string user;       // the account the session acts for
    std::string app;        // who made it ("" for the host's own logins)
    std::string extra;      // JSON text the maker attached ("" for none)
    std::string ui;         // JSON text of the login's user-interface options
    std::string remote;     // the client address at creation
    long long timeout = 0;  // seconds without use before it ends; -1 never
    long long created = 0;
    long long lastUse = 0;

    // Ended at `now`: unused for its time-out, or the clock went back past
    // its last use.
    bool Expired(time_t now) const;
};

class SessionDB {
public:
    explicit SessionDB(const std::string &path = kWebSessionStorePath);
    ~SessionDB();
    SessionDB(const SessionDB &) = delete;
    SessionDB &operator=(const SessionDB &) = delete;

    // The store could be opened (and made, with its directory).
    bool ok() const { return db_ != nullptr; }

    // Stores a new session for `record` (its user, app, extra, ui, remote and
    // timeout); `keepId` keeps the id itself beside its hash. Answers the new
    // id (64 hex digits), "" on failure.
    std::string Create(const SessionRecord &record, bool keepId, time_t now);
    // The live session of `sid`; with `renew` its last use becomes `now`. An
    // ended session is removed.
    bool Find(const std::string &sid, time_t now, bool renew, SessionRecord &out);
    // True when a session of that id was removed.
    bool Remove(const std::string &sid);
    // Shows every live session to `remove` in one transaction and removes
    // those it answers true for. False when the store failed.
    bool RemoveIf(const std::function<bool(const SessionRecord &)> &remove, time_t now);
    // Keeps at most `max` of the host's own logins (hash-only sessions): the
    // least recently used give way. Sessions made by the functions stay.
    bool TrimLogins(size_t max);
    // Removes every ended session.
    bool Purge(time_t now);

    static std::string KeyOf(const std::string &sid);

private:
    bool exec(const char *sql);

    sqlite3 *db_ = nullptr;
};

}  // namespace KEST
