// The addresses the receive daemon expects a sender from: those that were
// issued a token through the peer's web API (a login no stranger has) which
// is still usable, with each such token. Read from the token map, which
// writers replace whole, and read again only when its file changed; a map
// too large to be real is not read at all (nobody is expected then, as
// before the map had addresses).
#pragma once

#include <sys/types.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "kestbtrfsreplica/receive_token.h"

namespace KestBtrfsReplica {

class ExpectedSenders {
public:
    using Token = RecvToken::ExpectedToken;

    explicit ExpectedSenders(std::string mapPath);

    // Reads the map again when its file changed since the last look.
    void refresh();
    // The tokens a sender from address (room::AddressKey text) may show at
    // now, each one sender's: the earliest handed out first.
    std::vector<Token> tokensOf(const std::string &address, time_t now) const;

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
    std::map<std::string, std::vector<Token>> _callers;
};

}  // namespace KestBtrfsReplica
