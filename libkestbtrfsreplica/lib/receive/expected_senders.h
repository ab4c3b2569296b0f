// The addresses the receive daemon expects a sender from: those that were
// issued a token through the peer's web API (a login no stranger has) which
// is still usable. Read from the token map, which writers replace whole, and
// read again only when its file changed; a map too large to be real is not
// read at all (nobody is expected then, as before the map had addresses).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <string>

namespace KestBtrfsReplica {

class ExpectedSenders {
public:
    explicit ExpectedSenders(std::string mapPath);

    // Reads the map again when its file changed since the last look.
    void refresh();
    // Whether a connection from address (room::AddressKey text) is likely a
    // sender now.
    bool expects(const std::string &address, time_t now) const;

private:
    struct Stamp {
        ino_t inode = 0;
        off_t size = -1;
        struct timespec modified = {0, 0};
        bool operator==(const Stamp &o) const {
            return inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
                   modified.tv_nsec == o.modified.tv_nsec;
        }
    };

    std::string _mapPath;
    Stamp _read;
    std::map<std::string, time_t> _callers;
};

}  // namespace KestBtrfsReplica
