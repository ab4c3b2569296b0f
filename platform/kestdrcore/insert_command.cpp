/*
 * Builds an INSERT with the names quoted into the text and the values kept apart, in the same
 * order as their marks. An empty text means no statement could be built.
 */
#include "kestdrcore/sqlite_command.h"

namespace KestDRCore {

SqliteStatement InsertCommand::GetCommand() const {
    SqliteStatement statement;
    if (table_.empty()) return statement;
    statement.text = "INSERT INTO " + SqliteQuoteName(table_);
    if (values_.Empty()) {
        statement.text += " DEFAULT VALUES";
        return statement;
    }
    std::string columns, marks;
    for (const auto &entry : values_.Values()) {
        // One nameless column drops everything built so far, since a partial insert would lose
        // data unnoticed.
        if (entry.first.empty()) return SqliteStatement();
        columns += (columns.empty() ? "" : ", ") + SqliteQuoteName(entry.first);
        marks += marks.empty() ? "?" : ", ?";
        statement.values.push_back(entry.second);
    }
    statement.text += " (" + columns + ") VALUES (" + marks + ")";
    return statement;
}

}  // namespace KestDRCore
