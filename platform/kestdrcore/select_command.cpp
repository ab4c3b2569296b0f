/*
 * Builds a SELECT of the quoted fields, or of * when there are none, then has AppendWhere() add
 * the condition and its values.
 */
#include "kestdrcore/sqlite_command.h"

namespace KestDRCore {

SqliteStatement SelectCommand::GetCommand() const {
    SqliteStatement statement;
    if (table_.empty()) return statement;
    std::string columns;
    for (const std::string &field : fields_) {
        // The text is still empty at this point, so this return also reports an incomplete
        // command.
        if (field.empty()) return statement;
        columns += (columns.empty() ? "" : ", ") + SqliteQuoteName(field);
    }
    statement.text = "SELECT " + (columns.empty() ? std::string("*") : columns) + " FROM " +
                     SqliteQuoteName(table_);
    if (!AppendWhere(statement)) return SqliteStatement();
    return statement;
}

}  // namespace KestDRCore
