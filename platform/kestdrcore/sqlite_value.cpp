/*
 * Reads a typed value back as a C++ or JSON value. A getter that returns false leaves out
 * untouched, so a default put there beforehand survives. Integers can be read as text, but text is
 * not parsed into numbers.
 */
#include "kestdrcore/sqlite_value.h"

#include <climits>

namespace KestDRCore {

bool SqliteValue::GetValue(int &out) const {
    // The range is checked before the cast, so 3000000000 is refused here but readable as long
    // long.
    if (type_ != INTEGER || int_ < INT_MIN || int_ > INT_MAX) return false;
    out = static_cast<int>(int_);
    return true;
}

bool SqliteValue::GetValue(long long &out) const {
    if (type_ != INTEGER) return false;
    out = int_;
    return true;
}

bool SqliteValue::GetValue(std::string &out) const {
    if (type_ == TEXT) {
        out = text_;
        return true;
    }
    if (type_ == INTEGER) {
        out = std::to_string(int_);
        return true;
    }
    return false;
}

Json::Value SqliteValue::ToJson() const {
    switch (type_) {
        case INTEGER:
            if (int_ >= INT_MIN && int_ <= INT_MAX) return Json::Value(static_cast<int>(int_));
            return Json::Value(static_cast<Json::Int64>(int_));
        case REAL:
            return Json::Value(real_);
        case TEXT:
            return Json::Value(text_);
        case NONE:
            break;
    }
    return Json::Value();
}

}  // namespace KestDRCore
