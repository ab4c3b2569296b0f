// Busy and resumable scans of the receive-token map, as tables of maps.
#include "state/token_scan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace KestBtrfsReplica;

// The scans take the current time as an argument, so a fixed moment makes each row's age exact:
// kNow - 10 is a token issued ten seconds earlier, whatever the real clock says.
constexpr time_t kNow = 1700000000;
const char kDir[] = "/volume1/share";

// An entry of the map: what each row spells out.
Json::Value entry(const char *path, const char *lock, const char *backup, long issued) {
    Json::Value e(Json::objectValue);
    if (path != nullptr) e["recv_path"] = path;
    if (lock != nullptr) e["lock"] = lock;
    if (backup != nullptr) e["recv_backup_path"] = backup;
    // A plain long matches no single Json::Value constructor, so the cast picks one; kNow fits in
    // 32 unsigned bits.
    if (issued >= 0) e["time"] = static_cast<Json::UInt>(issued);
    return e;
}

// JsonCpp keeps object members sorted by key, so the names "a" and "b" settle which entry comes
// first, not the order in which a row lists them.
Json::Value mapOf(std::initializer_list<std::pair<const char *, Json::Value>> entries) {
    Json::Value map(Json::objectValue);
    for (const auto &e : entries) map[e.first] = e.second;
    return map;
}

// Drops are compared as sets, so neither their order nor a token reported twice makes a row fail.
std::set<std::string> asSet(const std::vector<std::string> &v) { return {v.begin(), v.end()}; }

// A lock outweighs age: the locked entry is 1000 seconds old and still busy. Without lock or
// resume point age decides: 10 seconds is busy, 121 seconds is dropped. The exact edge of 120 is
// pinned by the unusedToken rows below.
TEST(TokenScan, BusyWhileLockedOrYoungWithoutResumePointAndDropsWhatIsStale) {
    const struct {
        const char *name;
        Json::Value map;
        // time() returns -1 when it fails. No age can be told then, so the entry 1000 seconds old,
        // which would be stale at kNow, must not be dropped.
        time_t now;
        bool busy;
        // Tokens the scan names for removal. In the last row "b" has no path and would be named if
        // it were reached, so the empty set proves the scan ended at "a".
        std::set<std::string> drop;
    } table[] = {
        {"empty map", mapOf({}), kNow, false, {}},
        {"locked entry of the directory",
         mapOf({{"a", entry(kDir, "yes", "", kNow - 1000)}}),
         kNow,
         true,
         {}},
        {"young unlocked entry without resume point",
         mapOf({{"a", entry(kDir, "no", "", kNow - 10)}}),
         kNow,
         true,
         {}},
        {"expired entry is dropped, not busy",
         mapOf({{"a", entry(kDir, "no", "", kNow - 121)}}),
         kNow,
         false,
         {"a"}},
        {"entry with resume point waits unlocked, not busy",
         mapOf({{"a", entry(kDir, "no", "/volume1/@r/a/backup_snap/s", kNow - 1000)}}),
         kNow,
         false,
         {}},
        {"entry of another directory counts for nothing",
         mapOf({{"a", entry("/volume1/other", "yes", "", kNow)}}),
         kNow,
         false,
         {}},
        {"entry without a path is dropped",
         mapOf({{"a", entry(nullptr, "yes", "", kNow)}}),
         kNow,
         false,
         {"a"}},
        {"entry without a time counts as long expired",
         mapOf({{"a", entry(kDir, "no", "", -1)}}),
         kNow,
         false,
         {"a"}},
        {"no clock keeps the entry and is not busy",
         mapOf({{"a", entry(kDir, "no", "", kNow - 1000)}}),
         static_cast<time_t>(-1),
         false,
         {}},
        {"scan stops at the first busy entry",
         mapOf({{"a", entry(kDir, "yes", "", kNow)}, {"b", entry(nullptr, "no", "", kNow)}}),
         kNow,
         true,
         {}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // The row is const, so the scan can only report what is stale; removing it from the map is
        // left to the caller.
        const TokenScan::BusyResult r = TokenScan::scanBusy(row.map, kDir, row.now);
        EXPECT_EQ(r.busy, row.busy);
        EXPECT_EQ(asSet(r.drop), row.drop);
    }
}

// Age must stay below 120 seconds: 119 still yields "a", 120 yields nothing. A time 30 seconds
// ahead gives a negative age and counts as young.
TEST(TokenScan, AYoungTokenNobodyTookUpIsHandedOutAgainUnlessTheDirectoryIsHeld) {
    const char *copy = "/volume1/@sharesnap_receiving/b/backup_snap/s";
    const struct {
        const char *name;
        Json::Value map;
        time_t now;
        // Empty when there is no token to hand out. With "a" young and "b" locked it is empty too,
        // so the lookup may not return at the first young entry; it has to see the whole map for a
        // lock.
        std::string token;
    } table[] = {
        {"empty map", mapOf({}), kNow, ""},
        {"young unlocked entry without resume point",
         mapOf({{"a", entry(kDir, "no", "", kNow - 119)}}), kNow, "a"},
        {"issued in the future", mapOf({{"a", entry(kDir, "no", nullptr, kNow + 30)}}), kNow, "a"},
        {"expired entry", mapOf({{"a", entry(kDir, "no", "", kNow - 120)}}), kNow, ""},
        {"locked entry", mapOf({{"a", entry(kDir, "yes", "", kNow - 10)}}), kNow, ""},
        {"any locked entry of the directory holds it",
         mapOf({{"a", entry(kDir, "no", "", kNow - 10)}, {"b", entry(kDir, "yes", copy, kNow)}}),
         kNow, ""},
        {"entry with a resume point is no unused token",
         mapOf({{"a", entry(kDir, "no", copy, kNow - 10)}, {"b", entry(kDir, "no", "", kNow)}}),
         kNow, "b"},
        {"entries of other directories count for nothing",
         mapOf({{"a", entry("/volume1/other", "yes", "", kNow)},
                {"b", entry("/volume1/other", "no", "", kNow)}}),
         kNow, ""},
        {"the first of two young entries",
         mapOf({{"a", entry(kDir, "no", "", kNow - 5)}, {"b", entry(kDir, "no", "", kNow)}}), kNow,
         "a"},
        {"no clock", mapOf({{"a", entry(kDir, "no", "", kNow)}}), static_cast<time_t>(-1), ""},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TokenScan::unusedToken(row.map, kDir, row.now), row.token);
    }
}

TEST(TokenScan, ResumesTheFirstEntryWhoseCopyIsStillASnapshot) {
    const std::string copy = "/volume1/@sharesnap_receiving/b/backup_snap/s";
    // Stands in for the real snapshot check, so the rows need no btrfs volume: exactly one path
    // counts as a snapshot.
    auto isSubvol = [&](const std::string &path) { return path == copy; };
    const struct {
        const char *name;
        Json::Value map;
        bool found;
        std::string token;
        // Holds entries without a path, even when their copy is usable, and entries of this
        // directory without a usable copy. Entries of other directories are left alone.
        std::set<std::string> drop;
    } table[] = {
        {"no entry", mapOf({}), false, "", {}},
        {"entry whose copy is a snapshot",
         mapOf({{"b", entry(kDir, "no", copy.c_str(), kNow)}}),
         true,
         "b",
         {}},
        {"entries of the directory before it without a usable copy are dropped",
         mapOf({{"a", entry(kDir, "no", "", kNow)}, {"b", entry(kDir, "no", copy.c_str(), kNow)}}),
         true,
         "b",
         {"a"}},
        {"a copy that is gone is no resume point",
         mapOf({{"a", entry(kDir, "no", "/volume1/gone", kNow)}}),
         false,
         "",
         {"a"}},
        {"entries of other directories stay",
         mapOf({{"a", entry("/volume1/other", "no", copy.c_str(), kNow)}}),
         false,
         "",
         {}},
        {"entry without a path is dropped",
         mapOf({{"a", entry(nullptr, "no", copy.c_str(), kNow)}}),
         false,
         "",
         {"a"}},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.name);
        // No time is passed, so age protects nothing here: an entry issued at kNow without a copy
        // is dropped, though scanBusy would call it busy.
        const TokenScan::ResumeResult r = TokenScan::scanResumable(row.map, kDir, isSubvol);
        EXPECT_EQ(r.found, row.found);
        EXPECT_EQ(r.token, row.token);
        EXPECT_EQ(asSet(r.drop), row.drop);
    }
}

}  // namespace
