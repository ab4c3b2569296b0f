/*
 * Keeps the host's logins in the shared session database, giving them the host's time-out and
 * resolving an id to its account.
 */
#include "session_store.h"

namespace KEST {

std::string SessionStore::Create(const std::string &account, const std::string &remote,
                                 time_t now) {
    SessionRecord record;
    record.user = account;
    record.remote = remote;
    record.timeout = timeout_;
    db_.Purge(now);
    std::string sid = db_.Create(record, false, now);
    // Trimmed only after a successful insert, so a failed one pushes nobody out.
    if (!sid.empty()) db_.TrimLogins(max_);
    return sid;
}

bool SessionStore::Find(const std::string &sid, time_t now, Session &out) {
    SessionRecord record;
    if (!db_.Find(sid, now, true, record)) return false;
    out.account = record.user;
    return true;
}

}  // namespace KEST
