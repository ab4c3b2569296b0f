/*
 * Keeps web sessions as rows of one SQLite table, each filed under the hash of its id. The
 * constructor prepares the file, opens it and makes the table; if a step fails, db_ stays null and
 * the operations on the store report failure. Create draws a random id and stores its hash, and
 * Find and Remove hash the id they are given to reach the same row. Ended sessions go when Find or
 * RemoveIf meets them, or all at once through Purge.
 */
#include "kestcgi/session_db.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <vector>

namespace KEST {

namespace {

// 32 random bytes become 64 hex digits, the only length Find accepts.
const size_t kSidBytes = 32;
// Several processes share the store; a writer waits this long for another.
const int kBusyMillis = 10000;

// sodium_bin2hex also writes a terminator: 32 bytes need 65 characters, and the last is then
// dropped.
std::string hex(const unsigned char *bytes, size_t len) {
    std::string out(len * 2 + 1, '\0');
    sodium_bin2hex(&out[0], out.size(), bytes, len);
    out.pop_back();
    return out;
}

// The directory and the file, made for root alone before SQLite opens it
// (its journal takes the file's mode).
bool prepareFile(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        std::string dir = path.substr(0, slash);
        // Makes the parents in turn: for /usr/kest/etc/webapi, p stops at 4, 9 and 13, giving
        // /usr, /usr/kest and /usr/kest/etc. Results are ignored because existing directories fail
        // too; the open below shows whether the path is usable.
        for (size_t p = 1; p != std::string::npos; p = dir.find('/', p + 1))
            mkdir(dir.substr(0, p).c_str(), 0755);
        mkdir(dir.c_str(), 0700);
    }
    // An existing store keeps its content, and a symbolic link in the file's place is refused.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    struct stat st;
    // Checked on the open descriptor, so the answers concern this very file. A mode of 0644 leaves
    // 0044 under the mask and is narrowed to 0600.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              ((st.st_mode & 0077) == 0 || fchmod(fd, 0600) == 0);
    close(fd);
    return ok;
}

// Copies the text, since SQLite's pointer lasts only until the statement moves on. NULL becomes an
// empty string.
std::string column(sqlite3_stmt *stmt, int i) {
    const unsigned char *text = sqlite3_column_text(stmt, i);
    return text == nullptr ? "" : reinterpret_cast<const char *>(text);
}

// One prepared statement, finalised when it goes.
class Statement {
public:
    Statement(sqlite3 *db, const char *sql) {
        // After a failed prepare, bind does nothing and step answers SQLITE_ERROR, so callers need
        // to check only the step.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement &bind(int i, const std::string &v) {
        // SQLITE_TRANSIENT makes SQLite take a copy, so a temporary such as KeyOf(sid) may be gone
        // before the step.
        if (stmt_)
            sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement &bind(int i, long long v) {
        if (stmt_) sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    int step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    sqlite3_stmt *get() { return stmt_; }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

// readRow picks columns by position, so this order and its indexes must change together.
const char *const kColumns = "key, sid, user, app, extra, ui, remote, timeout, created, last_use";

SessionRecord readRow(sqlite3_stmt *stmt) {
    SessionRecord r;
    r.key = column(stmt, 0);
    r.sid = column(stmt, 1);
    r.user = column(stmt, 2);
    r.app = column(stmt, 3);
    r.extra = column(stmt, 4);
    r.ui = column(stmt, 5);
    r.remote = column(stmt, 6);
    r.timeout = sqlite3_column_int64(stmt, 7);
    r.created = sqlite3_column_int64(stmt, 8);
    r.lastUse = sqlite3_column_int64(stmt, 9);
    return r;
}

}  // namespace

bool SessionRecord::Expired(time_t now) const {
    if (timeout < 0) return false;
    // With a time-out of 600 and a last use at 1000, the session lives at 1599 and has ended at
    // 1600, and also at 999. Purge repeats this rule in SQL; keep the two alike.
    return now < lastUse || now - lastUse >= timeout;
}

SessionDB::SessionDB(const std::string &path) {
    if (sodium_init() < 0 || !prepareFile(path)) {
        syslog(LOG_ERR, "%s:%d cannot prepare the session store [%s]", __FILE_NAME__, __LINE__,
               path.c_str());
        return;
    }
    // Without the create flag, SQLite can open only the file that prepareFile has made and
    // checked.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        syslog(LOG_ERR, "%s:%d cannot open the session store [%s]", __FILE_NAME__, __LINE__,
               path.c_str());
        // A failed open can still leave a handle that has to be closed.
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // Set before the first statement, as making the table may already meet another process's lock.
    sqlite3_busy_timeout(db_, kBusyMillis);
    if (!exec("CREATE TABLE IF NOT EXISTS sessions ("
              "key TEXT PRIMARY KEY, sid TEXT NOT NULL DEFAULT '', user TEXT NOT NULL, "
              "app TEXT NOT NULL DEFAULT '', extra TEXT NOT NULL DEFAULT '', "
              "ui TEXT NOT NULL DEFAULT '', remote TEXT NOT NULL DEFAULT '', "
              "timeout INTEGER NOT NULL, created INTEGER NOT NULL, last_use INTEGER NOT NULL)")) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

SessionDB::~SessionDB() { sqlite3_close(db_); }

bool SessionDB::exec(const char *sql) {
    return db_ != nullptr && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::string SessionDB::KeyOf(const std::string &sid) {
    // Being static, this can run before a SessionDB exists, so it initialises the library itself;
    // repeated calls do no harm.
    if (sodium_init() < 0) return "";
    unsigned char hash[crypto_generichash_BYTES];
    crypto_generichash(hash, sizeof(hash), reinterpret_cast<const unsigned char *>(sid.data()),
                       sid.size(), nullptr, 0);
    return hex(hash, sizeof(hash));
}

std::string SessionDB::Create(const SessionRecord &record, bool keepId, time_t now) {
    // A time-out of 0 would end the session in the second it was made.
    if (db_ == nullptr || record.user.empty() || record.timeout == 0) return "";
    unsigned char bytes[kSidBytes];
    randombytes_buf(bytes, sizeof(bytes));
    std::string sid = hex(bytes, sizeof(bytes));
    sodium_memzero(bytes, sizeof(bytes));
    Statement insert(db_,
                     "INSERT INTO sessions (key, sid, user, app, extra, ui, remote, timeout, "
                     "created, last_use) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)");
    // An empty sid column marks a hash-only login, which TrimLogins goes by. Value 9 fills both
    // created and last_use.
    insert.bind(1, KeyOf(sid))
        .bind(2, keepId ? sid : std::string())
        .bind(3, record.user)
        .bind(4, record.app)
        .bind(5, record.extra)
        .bind(6, record.ui)
        .bind(7, record.remote)
        .bind(8, record.timeout)
        .bind(9, static_cast<long long>(now));
    if (insert.step() != SQLITE_DONE) {
        sodium_memzero(&sid[0], sid.size());
        return "";
    }
    return sid;
}

bool SessionDB::Find(const std::string &sid, time_t now, bool renew, SessionRecord &out) {
    if (db_ == nullptr || sid.size() != kSidBytes * 2) return false;
    const std::string key = KeyOf(sid);
    {
        // The block finalises the select before the same row is deleted or updated.
        Statement select(
            db_, (std::string("SELECT ") + kColumns + " FROM sessions WHERE key = ?1").c_str());
        select.bind(1, key);
        if (select.step() != SQLITE_ROW) return false;
        out = readRow(select.get());
    }
    // The row is already in `out` here, so callers must go by the answer and not by its content.
    if (out.Expired(now)) {
        Remove(sid);
        return false;
    }
    // A session that never ends is not touched, so its last use stays at its creation.
    if (renew && out.timeout > 0) {
        Statement touch(db_, "UPDATE sessions SET last_use = ?1 WHERE key = ?2");
        touch.bind(1, static_cast<long long>(now)).bind(2, key).step();
        out.lastUse = now;
    }
    return true;
}

bool SessionDB::Remove(const std::string &sid) {
    if (db_ == nullptr || sid.empty()) return false;
    Statement remove(db_, "DELETE FROM sessions WHERE key = ?1");
    remove.bind(1, KeyOf(sid));
    // A DELETE that matches no row also ends in SQLITE_DONE; the change count tells the two apart.
    return remove.step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

bool SessionDB::RemoveIf(const std::function<bool(const SessionRecord &)> &remove, time_t now) {
    // Takes the write lock at once, so no other process can renew or remove a session between the
    // reading and the deletes.
    if (db_ == nullptr || !exec("BEGIN IMMEDIATE")) return false;
    std::vector<std::string> doomed;
    bool ok = true;
    {
        Statement select(
            db_,
            (std::string("SELECT ") + kColumns + " FROM sessions ORDER BY created, rowid").c_str());
        int rc;
        while ((rc = select.step()) == SQLITE_ROW) {
            SessionRecord r = readRow(select.get());
            // Ended sessions go without being shown to `remove`. Keys are only gathered here, so
            // the table does not change under the running select.
            if (r.Expired(now) || remove(r)) doomed.push_back(r.key);
        }
        // Anything but SQLITE_DONE means the reading broke off; then nothing is deleted and the
        // transaction is rolled back.
        ok = rc == SQLITE_DONE;
    }
    for (size_t i = 0; ok && i < doomed.size(); ++i) {
        Statement del(db_, "DELETE FROM sessions WHERE key = ?1");
        del.bind(1, doomed[i]);
        ok = del.step() == SQLITE_DONE;
    }
    if (ok) return exec("COMMIT");
    exec("ROLLBACK");
    return false;
}

bool SessionDB::TrimLogins(size_t max) {
    if (db_ == nullptr) return false;
    // With max 2 and logins last used at 10, 20 and 30, the one at 10 goes. On a tie the higher
    // rowid stays, and max 0 removes every hash-only login.
    Statement trim(db_,
                   "DELETE FROM sessions WHERE sid = '' AND key NOT IN (SELECT key FROM sessions "
                   "WHERE sid = '' ORDER BY last_use DESC, rowid DESC LIMIT ?1)");
    trim.bind(1, static_cast<long long>(max));
    return trim.step() == SQLITE_DONE;
}

bool SessionDB::Purge(time_t now) {
    if (db_ == nullptr) return false;
    Statement purge(db_,
                    "DELETE FROM sessions WHERE timeout >= 0 AND "
                    "(?1 < last_use OR ?1 - last_use >= timeout)");
    purge.bind(1, static_cast<long long>(now));
    return purge.step() == SQLITE_DONE;
}

}  // namespace KEST
