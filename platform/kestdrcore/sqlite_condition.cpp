/*
 * Joins two conditions, with the values of a before those of b to match their marks. The brackets
 * keep each side whole, as in ("x" = ?) OR ("y" = ?).
 */
#include "kestdrcore/sqlite_condition.h"

namespace KestDRCore {

SqliteCondition SqliteCondition::Join(const SqliteCondition &a, const char *op,
                                      const SqliteCondition &b) {
    if (!a.IsValid() || !b.IsValid()) return SqliteCondition();
    std::vector<SqliteValue> values = a.values_;
    values.insert(values.end(), b.values_.begin(), b.values_.end());
    return SqliteCondition("(" + a.text_ + ") " + op + " (" + b.text_ + ")", values);
}

}  // namespace KestDRCore
