// The layer's state: small JSON files under "/var/lib/kestshare", one
// directory per share ("/var/lib/kestshare/<share>") and per volume
// ("/var/lib/kestshare/@volume/<volumeN>"). Each file is read and replaced
// whole under an exclusive lock of its own, so that parallel processes never
// lose each other's changes. Everything is root-only (0700 directories, 0600
// files): some state holds key material.
#pragma once

#include <json/json.h>

#include <functional>
#include <string>

namespace KestStorage {

extern const char kStateRoot[];

// State directories; the names must have been checked (names.h).
std::string shareStateDir(const std::string &share);
std::string volumeStateDir(const std::string &volume);

// Files of a state directory.
extern const char kSettingsFile[];      // settings of a share or volume
extern const char kLocksFile[];         // {snapshot: {owner: count}}
extern const char kMetaFile[];          // {snapshot: {key: value}}
extern const char kRegistrationFile[];  // {"owners": {owner: message key}}

class StateFile {
public:
    // wait false: when another process holds the file's lock, busy() is true
    // at once instead of waiting.
    StateFile(const std::string &dir, const char *file, bool wait = true);
    ~StateFile();
    StateFile(const StateFile &) = delete;
    StateFile &operator=(const StateFile &) = delete;

    bool ok() const { return _lock >= 0; }
    bool busy() const { return _busy; }
    Json::Value &value() { return _value; }
    // Writes a temporary copy, syncs it and renames it over the file.
    bool save();

private:
    std::string _path;
    int _lock = -1;
    bool _busy = false;
    Json::Value _value;
};

// Runs use on a state file under its lock and answers what use answers; -1
// with the error record set (0x0900, or 0x0400 when busy) when the file
// cannot be had.
int withState(const std::string &dir, const char *file,
              const std::function<int(StateFile &state)> &use, bool wait = true);
// state.save(), as 0, or -1 with 0x0B00 recorded.
int saveState(StateFile &state);

// Reads a state file without keeping it locked; an empty object when absent.
Json::Value readState(const std::string &dir, const char *file);

// Makes a state directory (and the root) when missing.
bool ensureStateDir(const std::string &dir);

// Removes a state directory and the files in it.
bool removeStateDir(const std::string &dir);

// Writes text to path through a synced temporary copy, mode 0600.
bool writeFileAtomically(const std::string &path, const std::string &text);

}  // namespace KestStorage
