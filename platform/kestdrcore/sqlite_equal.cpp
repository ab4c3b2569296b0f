/*
 * Builds a comparison such as "name" = ? with its one value; an empty column gives empty text and
 * no values.
 */
#include "kestdrcore/sqlite_condition.h"

namespace KestDRCore {

SqliteEqual::SqliteEqual(const std::string &column, const SqliteValue &value)
    : SqliteCondition(
          column.empty() ? std::string() : SqliteQuoteName(column) + " = ?",
          column.empty() ? std::vector<SqliteValue>() : std::vector<SqliteValue>{value}) {}

}  // namespace KestDRCore
