// WHERE conditions. A condition carries SQL text with a "?" for each value
// and the values themselves, which the database binds when it runs the
// statement: no value ever becomes part of the SQL text. Column names are
// quoted as identifiers. A condition is valid when its text is not empty; a
// condition built from an invalid part is invalid.
#pragma once

#include <string>
#include <vector>

#include "kestdrcore/sqlite_value.h"

namespace KestDRCore {

// SQL text and the values for its "?" placeholders, in order.
struct SqliteStatement {
    std::string text;
    std::vector<SqliteValue> values;
};

class SqliteCondition {
public:
    SqliteCondition() = default;
    // A fixed condition written by the caller, such as "main_site = plan_id".
    // Only for text that holds no outside input: it is used as it stands.
    explicit SqliteCondition(const std::string &text) : text_(text) {}

    bool IsValid() const { return !text_.empty(); }
    const std::string &ToStr() const { return text_; }
    const std::vector<SqliteValue> &GetValues() const { return values_; }

protected:
    SqliteCondition(const std::string &text, const std::vector<SqliteValue> &values)
        : text_(text), values_(values) {}
    static SqliteCondition Join(const SqliteCondition &a, const char *op, const SqliteCondition &b);

private:
    std::string text_;
    std::vector<SqliteValue> values_;
};

// Always true: "1".
class SqliteTrueCondition : public SqliteCondition {
public:
    SqliteTrueCondition() : SqliteCondition("1") {}
};

// column = value
class SqliteEqual : public SqliteCondition {
public:
    SqliteEqual(const std::string &column, const SqliteValue &value);
};

// (a) AND (b)
class SqliteAnd : public SqliteCondition {
public:
    SqliteAnd(const SqliteCondition &a, const SqliteCondition &b)
        : SqliteCondition(Join(a, "AND", b)) {}
};

// (a) OR (b)
class SqliteOr : public SqliteCondition {
public:
    SqliteOr(const SqliteCondition &a, const SqliteCondition &b)
        : SqliteCondition(Join(a, "OR", b)) {}
};

// column IN (inner statement), e.g. the statement of a SelectCommand.
class SqliteIn : public SqliteCondition {
public:
    SqliteIn(const std::string &column, const SqliteStatement &inner);
};

// Quotes a table or column name as an SQL identifier.
std::string SqliteQuoteName(const std::string &name);

}  // namespace KestDRCore
