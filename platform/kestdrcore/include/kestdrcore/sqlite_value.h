// Values, rows and records of the SQLite layer. A value is one scalar as
// SQLite holds it (null, integer, real or text); a row maps column names to
// values in the order they were added or selected.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KestDRCore {

class SqliteValue {
public:
    enum Type { NONE, INTEGER, REAL, TEXT };

    SqliteValue() = default;
    SqliteValue(int value) : type_(INTEGER), int_(value) {}
    SqliteValue(long value) : type_(INTEGER), int_(value) {}
    SqliteValue(long long value) : type_(INTEGER), int_(value) {}
    SqliteValue(double value) : type_(REAL), real_(value) {}
    SqliteValue(const std::string &value) : type_(TEXT), text_(value) {}
    SqliteValue(const char *value) : type_(TEXT), text_(value != nullptr ? value : "") {}

    Type GetType() const { return type_; }
    bool IsNull() const { return type_ == NONE; }

    // Typed reads: false when the value has another type. Text reads also
    // accept an integer (its decimal text).
    bool GetValue(int &out) const;
    bool GetValue(long long &out) const;
    bool GetValue(std::string &out) const;

    // The value as a JSON scalar: null, int, double or string.
    Json::Value ToJson() const;

private:
    Type type_ = NONE;
    long long int_ = 0;
    double real_ = 0;
    std::string text_;
};

class SqliteValueList {
public:
    // Adds or replaces the value of a column.
    void AddValue(const std::string &column, const SqliteValue &value);

    bool HasValue(const std::string &column) const;
    // False when the row has no such column or its value has another type.
    bool GetValue(const std::string &column, SqliteValue &out) const;
    bool GetValue(const std::string &column, int &out) const;
    bool GetValue(const std::string &column, long long &out) const;
    bool GetValue(const std::string &column, std::string &out) const;

    bool Empty() const { return values_.empty(); }
    size_t Size() const { return values_.size(); }
    void Clear() { values_.clear(); }
    const std::vector<std::pair<std::string, SqliteValue>> &Values() const { return values_; }

    // {"column": value, ...}
    Json::Value ToJson() const;

private:
    const SqliteValue *find(const std::string &column) const;

    std::vector<std::pair<std::string, SqliteValue>> values_;
};

// A record that converts itself to and from a row.
class SqliteRecord {
public:
    // The values of the named fields that the record knows, in that order.
    virtual SqliteValueList ToSqliteValues(const std::vector<std::string> &fields) const = 0;
    virtual bool FromSqliteValues(const SqliteValueList &row) = 0;
    virtual std::vector<std::string> ListSqliteField() const = 0;

    // All fields of the record as one row.
    SqliteValueList ToSqliteRecord() const { return ToSqliteValues(ListSqliteField()); }

protected:
    virtual ~SqliteRecord() = default;
};

}  // namespace KestDRCore
