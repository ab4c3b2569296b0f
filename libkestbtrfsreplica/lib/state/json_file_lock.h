// A held record lock on a lock file of the JSON state-file convention,
// released when the object goes.
#pragma once

#include <string>

#include "kestbtrfsreplica/utils.h"

namespace KestBtrfsReplica {

class JsonFileLock {
public:
    JsonFileLock(const std::string &path, bool write) : _path(path) {
        _locked = Utils::lockJsonFile(path, write, _fd);
    }
    ~JsonFileLock() { release(); }
    JsonFileLock(const JsonFileLock &) = delete;
    JsonFileLock &operator=(const JsonFileLock &) = delete;

    bool locked() const { return _locked; }
    // Releases now; false when the release failed (the descriptor is closed
    // in any case).
    bool release() {
        if (_fd == -1) return true;
        const bool ok = Utils::unlockJsonFile(_fd);
        _fd = -1;
        _locked = false;
        return ok;
    }

private:
    std::string _path;
    int _fd = -1;
    bool _locked = false;
};

}  // namespace KestBtrfsReplica
