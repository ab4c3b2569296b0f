// Locks of receive sessions on the tokens they present.
#pragma once

#include <string>

namespace KestBtrfsReplica {

// An exclusive flock on the claim lock while it lives, so that the check
// and lock of a token are one step between sessions (and the daemon's
// release of an ended session's token).
class TokenClaim {
public:
    TokenClaim();
    ~TokenClaim();
    TokenClaim(const TokenClaim &) = delete;
    TokenClaim &operator=(const TokenClaim &) = delete;
    bool held() const { return _fd >= 0; }

private:
    int _fd = -1;
};

// A session's hold on its token: an exclusive flock on a file named after
// the token, taken when the session claims the token and inherited by its
// "btrfs receive" child. The kernel drops it when the last of them ends,
// however it ends, so whoever takes it knows that no process of that
// session is left, and the token's "lock" flag is then nobody's.
class TokenHold {
public:
    TokenHold() = default;
    ~TokenHold();
    TokenHold(const TokenHold &) = delete;
    TokenHold &operator=(const TokenHold &) = delete;

    // The hold file of a token.
    static std::string pathOf(const std::string &token);

    // Takes the hold without waiting: false when a process holds it (or it
    // cannot be taken). The descriptor is inherited by children when asked.
    bool tryTake(const std::string &token, bool inherited);
    // Takes the hold, waiting for its holders to end.
    bool take(const std::string &token);
    // Removes the hold file and lets go: the token is finished with.
    void release();
    bool held() const { return _fd >= 0; }

private:
    bool acquire(const std::string &token, bool wait, bool inherited);

    int _fd = -1;
    std::string _path;
};

}  // namespace KestBtrfsReplica
