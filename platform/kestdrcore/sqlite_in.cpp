/*
 * Wraps a complete statement as a subquery and takes over its values, so that marks and values
 * still match in number and order.
 */
#include "kestdrcore/sqlite_condition.h"

namespace KestDRCore {

SqliteIn::SqliteIn(const std::string &column, const SqliteStatement &inner)
    : SqliteCondition(column.empty() || inner.text.empty()
                          ? std::string()
                          : SqliteQuoteName(column) + " IN (" + inner.text + ")",
                      inner.values) {}

}  // namespace KestDRCore
