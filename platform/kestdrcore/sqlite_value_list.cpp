/*
 * Keeps a row as a list of column and value pairs in the order they were first added, an order
 * InsertCommand follows for its columns and values. Lookups scan from the front and compare names
 * exactly, case included.
 */
#include "kestdrcore/sqlite_value.h"

namespace KestDRCore {

// A repeated column takes the new value but keeps its place: a=1, b=2, a=3 leaves a=3, b=2.
void SqliteValueList::AddValue(const std::string &column, const SqliteValue &value) {
    for (auto &entry : values_) {
        if (entry.first == column) {
            entry.second = value;
            return;
        }
    }
    values_.emplace_back(column, value);
}

// The pointer leads into values_, and a later AddValue() may move the entries, so it is for
// immediate use.
const SqliteValue *SqliteValueList::find(const std::string &column) const {
    for (const auto &entry : values_) {
        if (entry.first == column) return &entry.second;
    }
    return nullptr;
}

bool SqliteValueList::HasValue(const std::string &column) const { return find(column) != nullptr; }

bool SqliteValueList::GetValue(const std::string &column, SqliteValue &out) const {
    const SqliteValue *v = find(column);
    if (v == nullptr) return false;
    out = *v;
    return true;
}

// False means either that the column is missing or that its value doesn't fit the type; HasValue()
// tells the two apart.
bool SqliteValueList::GetValue(const std::string &column, int &out) const {
    const SqliteValue *v = find(column);
    return v != nullptr && v->GetValue(out);
}

bool SqliteValueList::GetValue(const std::string &column, long long &out) const {
    const SqliteValue *v = find(column);
    return v != nullptr && v->GetValue(out);
}

bool SqliteValueList::GetValue(const std::string &column, std::string &out) const {
    const SqliteValue *v = find(column);
    return v != nullptr && v->GetValue(out);
}

Json::Value SqliteValueList::ToJson() const {
    Json::Value row(Json::objectValue);
    // A value of type NONE becomes a null member, so its column still shows in the object.
    for (const auto &entry : values_) row[entry.first] = entry.second.ToJson();
    return row;
}

}  // namespace KestDRCore
