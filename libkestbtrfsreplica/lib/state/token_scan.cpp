/*
 * Reads a JSON object keyed by receive token and reports what its entries mean for one receive
 * directory; the map itself is left unaltered. The three scans match entries by recv_path through
 * stringMember. Two of them then weigh lock, recv_backup_path and the age from issueTime, while
 * scanResumable looks at the resume copy alone. JsonCpp iterates members in key order, so the
 * "first" entry is the lowest token, not the oldest.
 */
#include "state/token_scan.h"

#include "json_ext.h"

namespace KestBtrfsReplica {
namespace TokenScan {

namespace {

std::string stringMember(const Json::Value &entry, const char *key, bool *present = nullptr) {
    std::string value;
    const bool found = JsonExt::getString(entry, key, value);
    if (present != nullptr) *present = found;
    return value;
}

}  // namespace

time_t issueTime(const Json::Value &entry) {
    if (!entry.isObject()) return 0;
    const Json::Value *time = entry.find("time", "time" + 4);
    // A whole number from 0 to 4294967295 passes; text, negative numbers and booleans give 0,
    // which the age tests treat as expired.
    return time != nullptr && time->isUInt() && !time->isBool() ? time->asUInt() : 0;
}

BusyResult scanBusy(const Json::Value &map, const std::string &path, time_t now) {
    BusyResult result;
    if (!map.isObject()) return result;
    for (auto it = map.begin(); it != map.end() && !result.busy; ++it) {
        bool hasPath = false;
        const std::string recvPath = stringMember(*it, "recv_path", &hasPath);
        if (!hasPath) {
            result.drop.push_back(it.name());
            continue;
        }
        if (recvPath != path) continue;
        if (stringMember(*it, "lock") == "yes") {
            result.busy = true;
            continue;
        }
        if (!stringMember(*it, "recv_backup_path").empty()) continue;
        // Tested after the lock, so a locked entry makes path busy even without a clock.
        if (now == static_cast<time_t>(-1)) continue;
        const time_t issued = issueTime(*it);
        // Issued at 880, a token is young at 999 (119 s) and expired at 1000 (120 s).
        if (difftime(now, issued) < kTokenLifetime) {
            result.busy = true;
            result.youngToken = it.name();
            result.youngIssued = issued;
            continue;
        }
        result.drop.push_back(it.name());
    }
    return result;
}

std::string unusedToken(const Json::Value &map, const std::string &path, time_t now) {
    if (!map.isObject() || now == static_cast<time_t>(-1)) return "";
    std::string unused;
    for (auto it = map.begin(); it != map.end(); ++it) {
        bool hasPath = false;
        // The call fills hasPath before it is tested; without that test an entry lacking recv_path
        // could match an empty path.
        if (stringMember(*it, "recv_path", &hasPath) != path || !hasPath) continue;
        if (stringMember(*it, "lock") == "yes") return "";
        if (!stringMember(*it, "recv_backup_path").empty()) continue;
        // The loop runs on after a match, because a locked entry further on still turns the answer
        // into "".
        if (unused.empty() && difftime(now, issueTime(*it)) < kTokenLifetime) unused = it.name();
    }
    return unused;
}

ResumeResult scanResumable(const Json::Value &map, const std::string &path,
                           const std::function<bool(const std::string &)> &isSubvol) {
    ResumeResult result;
    if (!map.isObject()) return result;
    for (auto it = map.begin(); it != map.end(); ++it) {
        bool hasPath = false;
        const std::string recvPath = stringMember(*it, "recv_path", &hasPath);
        if (hasPath && recvPath != path) continue;
        const std::string backup = stringMember(*it, "recv_backup_path");
        // isSubvol is asked last, and only about a non-empty path.
        if (hasPath && !backup.empty() && isSubvol(backup)) {
            result.found = true;
            result.token = it.name();
            return result;
        }
        result.drop.push_back(it.name());
    }
    return result;
}

}  // namespace TokenScan
}  // namespace KestBtrfsReplica
