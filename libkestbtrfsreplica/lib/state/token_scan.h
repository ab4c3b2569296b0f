// Decisions over the receive-token map, taken without touching a file: is a
// receive directory busy, and which token may resume a receive into it. The
// caller applies what they decide (drops stale entries, writes the map, logs).
#pragma once

#include <json/json.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace KestBtrfsReplica {
namespace TokenScan {

// An unlocked token without a resume point lives this long (seconds).
constexpr double kTokenLifetime = 120;

// Seconds since the epoch of the entry's issue; 0 (long expired) when the
// entry holds no usable time.
time_t issueTime(const Json::Value &entry);

struct BusyResult {
    bool busy = false;
    // The entry that makes the directory busy while young: its token and
    // issue time (empty when a locked entry decided, or nothing is busy).
    std::string youngToken;
    time_t youngIssued = 0;
    // Entries to drop: without a path, or of this path and expired.
    std::vector<std::string> drop;
};

// path is busy while an entry of path is locked, or unlocked, without a
// resume point and younger than kTokenLifetime at now. The scan stops at the
// first busy entry. now == -1 (no clock) keeps every entry of path, busy or
// not.
BusyResult scanBusy(const Json::Value &map, const std::string &path, time_t now);

// A token of path that was issued and never taken up: the first entry of
// path that is unlocked, keeps no resume point and is younger than
// kTokenLifetime at now, provided no entry of path is locked. Its sender
// never reached this unit (a wrong address or port); the directory asked
// for again gets it back rather than waiting for it to expire. "" when there
// is none, or without a clock (now == -1).
std::string unusedToken(const Json::Value &map, const std::string &path, time_t now);

struct ResumeResult {
    bool found = false;
    std::string token;
    // Entries to drop: of this path without a usable resume copy, or
    // without a path.
    std::vector<std::string> drop;
};

// The first entry of path whose resume copy isSubvol confirms.
ResumeResult scanResumable(const Json::Value &map, const std::string &path,
                           const std::function<bool(const std::string &)> &isSubvol);

}  // namespace TokenScan
}  // namespace KestBtrfsReplica
