/*
 * Keeps a parsed copy of the token map and answers from it which tokens an address may still show.
 * refresh() loads the copy and tokensOf() only reads it, so a caller wanting current answers
 * refreshes first.
 */
#include "receive/expected_senders.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/utils.h"

namespace KestBtrfsReplica {

namespace {

// A map of a few thousand tokens stays far below this.
constexpr off_t kMaxMapBytes = 4 << 20;

}  // namespace

ExpectedSenders::ExpectedSenders(std::string mapPath) : _mapPath(std::move(mapPath)) {}

void ExpectedSenders::refresh() {
    struct stat st;
    Stamp now;
    if (stat(_mapPath.c_str(), &st) == 0) now = {st.st_ino, st.st_size, st.st_mtim};
    if (now == _read) return;
    // Stamped before the file is read, so a map replaced meanwhile differs at the next look and is
    // read again. A missing file leaves size at -1, which empties the callers below.
    _read = now;
    _callers.clear();
    if (now.size <= 0 || now.size > kMaxMapBytes) return;
    Json::Value map;
    if (Utils::JsonFromFile(map, _mapPath)) _callers = RecvToken::expectedCallers(map, 0);
}

std::vector<ExpectedSenders::Token> ExpectedSenders::tokensOf(const std::string &address,
                                                              time_t now) const {
    std::vector<Token> usable;
    auto it = _callers.find(address);
    if (it == _callers.end()) return usable;
    // Expiry is tested at each lookup because the copy may be old; a token whose until equals now
    // is already out.
    for (const Token &t : it->second)
        if (t.until > now) usable.push_back(t);
    std::sort(usable.begin(), usable.end(),
              [](const Token &a, const Token &b) { return a.handedAt < b.handedAt; });
    return usable;
}

}  // namespace KestBtrfsReplica
