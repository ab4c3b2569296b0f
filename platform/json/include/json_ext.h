// Compact text conversions for jsoncpp values, and typed readers for values
// that come from outside (a peer, a file, a caller). A reader answers false
// when the key is absent or holds another type; it never throws.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace JsonExt {

// Compact JSON text without a trailing newline.
std::string toString(const Json::Value &value);

// The longest text fromString reads.
constexpr size_t kMaxTextBytes = 256u * 1024 * 1024;

// Parses text; on failure (bad text, nesting deeper than 128 levels, text
// longer than kMaxTextBytes, memory exhausted) leaves `out` null and answers
// false. It never throws: every parse of outside text goes through it.
bool fromString(const std::string &text, Json::Value &out);

bool getString(const Json::Value &object, const char *key, std::string &out);
bool getInt(const Json::Value &object, const char *key, int &out);
bool getInt64(const Json::Value &object, const char *key, int64_t &out);
bool getUInt64(const Json::Value &object, const char *key, uint64_t &out);
bool getBool(const Json::Value &object, const char *key, bool &out);
bool getObject(const Json::Value &object, const char *key, Json::Value &out);
bool getArray(const Json::Value &object, const char *key, Json::Value &out);

}  // namespace JsonExt
