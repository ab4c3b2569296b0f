// Compact text conversions for jsoncpp values, and typed readers for values
// that come from outside (a peer, a file, a caller). A reader answers false
// when the key is absent or holds another type; it never throws.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace JsonExt {

// Compact JSON text without a trailing newline.
std::string toString(const Json::Value &value);

// Parses text; on failure leaves `out` null and answers false.
bool fromString(const std::string &text, Json::Value &out);

bool getString(const Json::Value &object, const char *key, std::string &out);
bool getInt(const Json::Value &object, const char *key, int &out);
bool getInt64(const Json::Value &object, const char *key, int64_t &out);
bool getUInt64(const Json::Value &object, const char *key, uint64_t &out);
bool getBool(const Json::Value &object, const char *key, bool &out);
bool getObject(const Json::Value &object, const char *key, Json::Value &out);
bool getArray(const Json::Value &object, const char *key, Json::Value &out);

}  // namespace JsonExt
