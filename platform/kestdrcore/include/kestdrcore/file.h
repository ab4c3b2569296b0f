#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <string>

namespace KestDRCore {
namespace File {

// Creates the directory and any missing parents with the given mode; true
// when the path is a directory afterwards (also when it was one before).
bool CreateDir(const std::string &path, mode_t mode);

// Writes the value as JSON text, whole: through a temporary file beside the
// path (mode 0600), synced and renamed over it, so that a reader or a crash
// sees either the earlier file or the new one, never a part. False on any
// failure, with the earlier file left as it was.
bool Write(const std::string &path, const Json::Value &value);

// Reads the whole file as JSON; false (value null) when it cannot be read or
// holds no JSON text.
bool Read(const std::string &path, Json::Value &value);

}  // namespace File
}  // namespace KestDRCore
