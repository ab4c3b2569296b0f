/*
 * Builds a parameterised UPDATE from a table, its values and a condition, giving an empty
 * statement when one of them is missing, so no UPDATE goes out without a condition.
 */
#include "kestdrcore/sqlite_command.h"

namespace KestDRCore {

SqliteStatement UpdateCommand::GetCommand() const {
    SqliteStatement statement;
    if (table_.empty() || values_.Empty() || !hasCondition_) return statement;
    std::string assignments;
    for (const auto &entry : values_.Values()) {
        if (entry.first.empty()) return SqliteStatement();
        assignments += (assignments.empty() ? "" : ", ") + SqliteQuoteName(entry.first) + " = ?";
        // Pushed in the order of the placeholders and before AppendWhere runs.
        statement.values.push_back(entry.second);
    }
    statement.text = "UPDATE " + SqliteQuoteName(table_) + " SET " + assignments;
    if (!AppendWhere(statement)) return SqliteStatement();
    return statement;
}

}  // namespace KestDRCore
