// One open SQLite database. Each object is one connection, opened by the
// constructor and closed by the destructor; callers make a new one per
// statement, so no connection outlives an operation or crosses a fork.
//
// The constructor's int is the busy wait in tenths of a second: a statement
// that finds the database locked by another process waits that long before it
// fails. The info-table name is kept for callers and not used. Tables that the
// system's databases need are created on the first open of their file.
#pragma once

#include <string>
#include <vector>

#include "kestdrcore/err_recorder.h"
#include "kestdrcore/sqlite_command.h"
#include "kestdrcore/sqlite_condition.h"
#include "kestdrcore/sqlite_value.h"

struct sqlite3;

namespace KestDRCore {

class SqliteDB : public ErrRecorder {
public:
    SqliteDB(const std::string &path, int busyTenths, const std::string &infoTable);
    SqliteDB(SqliteDB &&other) noexcept;
    SqliteDB(const SqliteDB &) = delete;
    SqliteDB &operator=(const SqliteDB &) = delete;
    SqliteDB &operator=(SqliteDB &&) = delete;
    virtual ~SqliteDB();

    bool IsOpen() const { return db_ != nullptr; }
    const std::string &GetPath() const { return path_; }

    // Each returns true when the statement ran; on failure the error object
    // holds SQLite's code and message.
    bool InsertRecord(const InsertCommand &command);
    bool UpdateRecord(const UpdateCommand &command);
    // Needs a valid condition: a DELETE of the whole table is refused.
    bool DeleteRecord(const SqliteCondition &condition, const SqliteTableHandler &table);
    // Appends every row.
    bool SelectRecords(const SelectCommand &command, std::vector<SqliteValueList> &rows);
    // The first row; an empty row when nothing matched.
    bool SelectRecord(const SelectCommand &command, SqliteValueList &row);
    // Fixed SQL text written by the caller, never text holding outside input.
    bool Exec(const std::string &sql);
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int GetChanges() const;

private:
    bool open(int busyTenths);
    // The table has that column (a file of an older build may lack it).
    bool hasColumn(const std::string &table, const std::string &column);
    bool run(const SqliteStatement &statement, std::vector<SqliteValueList> *rows, size_t maxRows);
    bool fail(int code, const std::string &what);

    std::string path_;
    sqlite3 *db_ = nullptr;
};

}  // namespace KestDRCore
