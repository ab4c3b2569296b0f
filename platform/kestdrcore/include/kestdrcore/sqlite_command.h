// Table descriptors and the SELECT, INSERT and UPDATE commands. A command
// gives its statement as SQL text with "?" placeholders plus the values to
// bind (`GetCommand`); `ToStr` is that text alone, fit for logs. A command
// whose condition was set but is invalid gives an empty statement, which the
// database refuses: a broken condition never widens to the whole table.
#pragma once

#include <string>
#include <vector>

#include "kestdrcore/sqlite_condition.h"
#include "kestdrcore/sqlite_value.h"

namespace KestDRCore {

class SqliteTableHandler {
public:
    // columns: the column text of the table's definition ("" when the
    // database already knows the table).
    SqliteTableHandler(const std::string &name, const std::string &columns)
        : name_(name), columns_(columns) {}
    virtual ~SqliteTableHandler() = default;

    const std::string &GetName() const { return name_; }
    const std::string &GetColumns() const { return columns_; }

private:
    std::string name_;
    std::string columns_;
};

class SqliteCommand {
public:
    virtual ~SqliteCommand() = default;

    void SetTable(const SqliteTableHandler &table) { table_ = table.GetName(); }
    void SetTable(const std::string &name) { table_ = name; }
    void SetCondition(const SqliteCondition &condition);
    // A fixed condition text written by the caller (no outside input).
    void SetCondition(const std::string &text) { SetCondition(SqliteCondition(text)); }

    const std::string &GetTable() const { return table_; }
    bool HasValidCondition() const { return hasCondition_ && condition_.IsValid(); }

    // The statement; empty text when the command is incomplete.
    virtual SqliteStatement GetCommand() const = 0;
    std::string ToStr() const { return GetCommand().text; }

protected:
    // " WHERE ..." (or "" without a condition), with its values appended;
    // false when a condition was set but is invalid.
    bool AppendWhere(SqliteStatement &statement) const;

    std::string table_;
    bool hasCondition_ = false;
    SqliteCondition condition_;
};

class SelectCommand : public SqliteCommand {
public:
    // Every column (the default).
    void SelectAll() { fields_.clear(); }
    void AddField(const std::string &field) { fields_.push_back(field); }

    SqliteStatement GetCommand() const override;

private:
    std::vector<std::string> fields_;
};

// Shared by INSERT and UPDATE: the columns to write and their values.
class SqliteWriteCommand : public SqliteCommand {
public:
    void AddFieldValue(const std::string &field, const SqliteValue &value) {
        values_.AddValue(field, value);
    }
    // Replaces the values to write by those of a row.
    void SetFieldValues(const SqliteValueList &values) { values_ = values; }
    bool HasFieldValues() const { return !values_.Empty(); }

protected:
    SqliteValueList values_;
};

class InsertCommand : public SqliteWriteCommand {
public:
    SqliteStatement GetCommand() const override;
};

// An UPDATE needs a valid condition; one without columns changes nothing
// and the database answers it as done without running it.
class UpdateCommand : public SqliteWriteCommand {
public:
    SqliteStatement GetCommand() const override;
};

}  // namespace KestDRCore
