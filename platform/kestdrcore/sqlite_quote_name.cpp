/*
 * Doubles each quote inside a name, as SQL requires: a"b becomes "a""b".
 */
#include "kestdrcore/sqlite_condition.h"

namespace KestDRCore {

std::string SqliteQuoteName(const std::string &name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace KestDRCore
