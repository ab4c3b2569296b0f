/*
 * Owns one SQLite connection and runs the statements that the command classes build. Opening looks
 * up the schema for the path, creates the file with its mode, connects, and then adds missing
 * tables and columns; if connecting or a schema step fails, db_ ends up null. Later statements go
 * through run() or Exec(), which refuse a null db_, record a failure through fail() and clear the
 * recorded error on success.
 */
#include "kestdrcore/sqlite_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "sqlite_schema.h"

namespace KestDRCore {

namespace {

bool bindValue(sqlite3_stmt *stmt, int index, const SqliteValue &value) {
    switch (value.GetType()) {
        case SqliteValue::INTEGER: {
            long long v = 0;
            value.GetValue(v);
            return sqlite3_bind_int64(stmt, index, v) == SQLITE_OK;
        }
        case SqliteValue::REAL:
            return sqlite3_bind_double(stmt, index, value.ToJson().asDouble()) == SQLITE_OK;
        case SqliteValue::TEXT: {
            std::string v;
            value.GetValue(v);
            // The explicit length lets text with NUL bytes through, and SQLITE_TRANSIENT makes
            // SQLite copy it, because v is gone once this block ends.
            return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8) == SQLITE_OK;
        }
        case SqliteValue::NONE:
            break;
    }
    return sqlite3_bind_null(stmt, index) == SQLITE_OK;
}

SqliteValue columnValue(sqlite3_stmt *stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
        case SQLITE_INTEGER:
            return SqliteValue(static_cast<long long>(sqlite3_column_int64(stmt, i)));
        case SQLITE_FLOAT:
            return SqliteValue(sqlite3_column_double(stmt, i));
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            // The pointer is fetched before the size, the order SQLite asks for. Text and blobs
            // both become strings with that size, so NUL bytes inside them survive.
            const void *data = sqlite3_column_blob(stmt, i);
            const int size = sqlite3_column_bytes(stmt, i);
            return SqliteValue(std::string(static_cast<const char *>(data), size > 0 ? size : 0));
        }
        default:
            return SqliteValue();
    }
}

// Creates a missing database file with the mode its contents call for, before
// SQLite creates it with a default one.
void createFile(const std::string &path, mode_t mode) {
    // O_EXCL makes this fail when the file exists, so an existing database keeps the mode it has.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
        // open() lets the umask take bits away, for example 0644 becomes 0640 under umask 027;
        // fchmod sets the exact mode.
        fchmod(fd, mode);
        close(fd);
    }
}

}  // namespace

SqliteDB::SqliteDB(const std::string &path, int busyTenths, const std::string & /*infoTable*/)
    : path_(path) {
    open(busyTenths);
}

SqliteDB::SqliteDB(SqliteDB &&other) noexcept
    : ErrRecorder(other), path_(std::move(other.path_)), db_(other.db_) {
    // Ownership moves with the pointer; left in place, both destructors would close the same
    // connection.
    other.db_ = nullptr;
}

SqliteDB::~SqliteDB() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
}

// Answers false so that callers can return its result directly. The text in what goes to the log
// only; the recorded error holds the code and SQLite's message.
bool SqliteDB::fail(int code, const std::string &what) {
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    syslog(LOG_ERR, "sqlite_db: error %d on %s: %s (%s)", code, path_.c_str(), message.c_str(),
           what.c_str());
    SetErr(code, Json::Value(message));
    return false;
}

bool SqliteDB::open(int busyTenths) {
    // An unknown path leaves the defaults: read-write, no tables to create, and a missing file
    // created by SQLite itself.
    SqliteSchema schema;
    const bool known = SqliteSchemaFor(path_, schema);
    if (known && !schema.readOnly) createFile(path_, schema.mode);
    const int mode =
        schema.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path_.c_str(), &db_, mode | SQLITE_OPEN_NOFOLLOW, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails, and it holds the
        // message. So fail() must run before the close, and the close is still needed.
        fail(rc, "open");
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
    }
    // Error codes stay primary ones, for example SQLITE_CONSTRAINT rather than
    // SQLITE_CONSTRAINT_UNIQUE.
    sqlite3_extended_result_codes(db_, 0);
    // SQLite wants milliseconds, so 5 tenths become 500; zero or less means no waiting for a lock.
    sqlite3_busy_timeout(db_, busyTenths > 0 ? busyTenths * 100 : 0);
    for (const std::string &create : schema.createStatements) {
        if (!Exec(create)) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return false;
        }
    }
    // This has to follow the CREATE statements, since the tables must exist. A table just created
    // has its columns already, and the lookup skips them because ADD COLUMN fails on a duplicate.
    for (const SqliteSchema::Column &column : schema.addedColumns) {
        if (!hasColumn(column.table, column.name) &&
            !Exec("ALTER TABLE " + column.table + " ADD COLUMN " + column.name + " " +
                  column.type)) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return false;
        }
    }
    return true;
}

bool SqliteDB::hasColumn(const std::string &table, const std::string &column) {
    sqlite3_stmt *stmt = nullptr;
    const std::string sql = "SELECT 1 FROM pragma_table_info(?) WHERE name = ?";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, column.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    return found;
}

// Prepares, binds and steps one statement. With rows null, result rows are stepped over and
// maxRows has no effect; otherwise rows are appended to what the vector holds, and those read
// before an error stay there.
bool SqliteDB::run(const SqliteStatement &statement, std::vector<SqliteValueList> *rows,
                   size_t maxRows) {
    if (db_ == nullptr) return fail(SQLITE_CANTOPEN, "not open");
    // An empty text is how GetCommand() reports a command it could not build.
    if (statement.text.empty()) return fail(SQLITE_MISUSE, "incomplete statement");
    sqlite3_stmt *stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, statement.text.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return fail(rc, statement.text);
    // SQLite treats an unbound mark as NULL, so a count that doesn't match would run with wrong
    // values instead of failing.
    if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(statement.values.size())) {
        sqlite3_finalize(stmt);
        return fail(SQLITE_RANGE, statement.text);
    }
    for (size_t i = 0; i < statement.values.size(); ++i) {
        // SQLite numbers parameters from 1, so values[0] goes to index 1.
        if (!bindValue(stmt, static_cast<int>(i) + 1, statement.values[i])) {
            sqlite3_finalize(stmt);
            return fail(SQLITE_RANGE, statement.text);
        }
    }
    size_t got = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (rows == nullptr) continue;
        SqliteValueList row;
        const int n = sqlite3_column_count(stmt);
        for (int i = 0; i < n; ++i)
            row.AddValue(sqlite3_column_name(stmt, i), columnValue(stmt, i));
        rows->push_back(std::move(row));
        if (++got >= maxRows) {
            // Stopping at the limit leaves rc at SQLITE_ROW, which the check after the loop would
            // take for an error.
            rc = SQLITE_DONE;
            break;
        }
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) return fail(rc, statement.text);
    ClearErr();
    return true;
}

bool SqliteDB::InsertRecord(const InsertCommand &command) {
    return run(command.GetCommand(), nullptr, 0);
}

bool SqliteDB::UpdateRecord(const UpdateCommand &command) {
    // Nothing to write is done at once, as long as the command names its rows.
    if (!command.HasFieldValues()) {
        // Without this check, an update with no table or no valid condition would be reported as
        // done.
        if (command.GetTable().empty() || !command.HasValidCondition()) {
            return fail(SQLITE_MISUSE, "incomplete update");
        }
        ClearErr();
        return true;
    }
    return run(command.GetCommand(), nullptr, 0);
}

bool SqliteDB::DeleteRecord(const SqliteCondition &condition, const SqliteTableHandler &table) {
    // Refused before any text is built, as a DELETE with no WHERE would empty the table.
    if (!condition.IsValid() || table.GetName().empty()) {
        return fail(SQLITE_MISUSE, "delete without condition");
    }
    SqliteStatement statement;
    statement.text =
        "DELETE FROM " + SqliteQuoteName(table.GetName()) + " WHERE " + condition.ToStr();
    statement.values = condition.GetValues();
    return run(statement, nullptr, 0);
}

bool SqliteDB::SelectRecords(const SelectCommand &command, std::vector<SqliteValueList> &rows) {
    // The largest size_t serves as no limit.
    return run(command.GetCommand(), &rows, static_cast<size_t>(-1));
}

bool SqliteDB::SelectRecord(const SelectCommand &command, SqliteValueList &row) {
    std::vector<SqliteValueList> rows;
    // Clearing first lets the caller tell the outcomes apart: true with an empty row means that
    // nothing matched.
    row.Clear();
    if (!run(command.GetCommand(), &rows, 1)) return false;
    if (!rows.empty()) row = std::move(rows.front());
    return true;
}

bool SqliteDB::Exec(const std::string &sql) {
    if (db_ == nullptr) return fail(SQLITE_CANTOPEN, "not open");
    char *message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    // The message is freed unread, because fail() gets its text from the connection.
    sqlite3_free(message);
    if (rc != SQLITE_OK) return fail(rc, sql);
    ClearErr();
    return true;
}

// The count belongs to the latest INSERT, UPDATE or DELETE on this connection. An UpdateRecord()
// without field values runs nothing, so the earlier count stands.
int SqliteDB::GetChanges() const { return db_ != nullptr ? sqlite3_changes(db_) : 0; }

}  // namespace KestDRCore
