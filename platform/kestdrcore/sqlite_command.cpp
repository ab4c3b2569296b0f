/*
 * Keeps a command's optional condition and appends it as the WHERE clause, its values following
 * those already in the statement.
 */
#include "kestdrcore/sqlite_command.h"

namespace KestDRCore {

void SqliteCommand::SetCondition(const SqliteCondition &condition) {
    hasCondition_ = true;
    condition_ = condition;
}

bool SqliteCommand::AppendWhere(SqliteStatement &statement) const {
    if (!hasCondition_) return true;
    // A condition that was set but is invalid must fail, since dropping it would widen the command
    // to the whole table.
    if (!condition_.IsValid()) return false;
    statement.text += " WHERE " + condition_.ToStr();
    const auto &values = condition_.GetValues();
    statement.values.insert(statement.values.end(), values.begin(), values.end());
    return true;
}

}  // namespace KestDRCore
