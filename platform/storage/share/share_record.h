// The share record and its stored settings, shared by the share calls.
#pragma once

#include <json/json.h>

#include <string>

#include "kest_share.h"

namespace KestStorage {

// Fills record from the settings object (defaults for absent keys).
void settingsToRecord(const Json::Value &settings, KESTSHARE &record);
// Writes the record's settings into the settings object (other keys stay).
void recordToSettings(const KESTSHARE &record, Json::Value &settings);
// Whether a share of that name exists on a mounted volume, without reading
// its settings; the error of a failed KESTShareGet otherwise.
bool shareExists(const char *name);
// Removes the tree at path (a directory share on another file system).
bool removeTree(const std::string &path);

}  // namespace KestStorage
