/*
 * Decides whether a password check may start, by counting failures and running checks under three
 * keys: the address, the account at that address, and the account from anywhere. Admit reads
 * changed lifts, prunes, judges the entries and counts the check as running in all three. Done
 * must follow once for an admitted check, to take that count back and record the outcome. Lift
 * touches none of this state: it writes the lifts file, which readLifts picks up at a later Admit.
 */
#include "login_throttle.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "json_ext.h"
#include "room/address_key.h"

namespace KEST {

namespace {

// Keys beyond this are dropped oldest-idle first (a spray of names).
const size_t kMaxEntries = 65536;
const size_t kMaxLiftsBytes = 1024 * 1024;
// Lifts older than this are dropped from the file when it is written.
const time_t kKeepLifts = 7 * 24 * 3600;
// Addresses that logged in to an account are known to it this long, and at
// most this many (the oldest forgotten first).
const time_t kKnownPairSeconds = 30 * 24 * 3600;
const size_t kMaxKnownPairs = 4096;

// A missing file counts as no lifts and succeeds, so the first Lift can create it; one that is too
// large or is no JSON object gives false and leaves `lifts` empty.
bool readLiftsFile(const std::string &path, Json::Value &lifts) {
    lifts = Json::Value(Json::objectValue);
    std::ifstream in(path);
    if (!in.is_open()) return true;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value v;
    if (text.size() > kMaxLiftsBytes || !JsonExt::fromString(text, v) || !v.isObject())
        return false;
    lifts = v;
    return true;
}

}  // namespace

LoginThrottle::Keys::Keys(const std::string &account, const std::string &address)
    : address("address:" + address),
      pair("login:" + account + "@" + address),
      account("account:" + account) {}

LoginThrottle::Entry &LoginThrottle::entry(const std::string &key, time_t now,
                                           std::initializer_list<std::string> lifts) {
    Entry &e = entries_[key];
    bool lifted = false;
    for (const std::string &k : lifts) {
        auto lift = lifts_.find(k);
        if (lift != lifts_.end() && e.failures > 0 && lift->second >= e.lastFailure) lifted = true;
    }
    auto lift = lifts_.find(key);
    if (lift != lifts_.end() && e.failures > 0 && lift->second >= e.lastFailure) lifted = true;
    bool forgotten =
        e.failures > 0 && e.lockedUntil <= now && now - e.lastFailure >= policy_.forgetSeconds;
    if (lifted || forgotten) {
        // Checks still running survive the reset, since their Done will count them down.
        int running = e.running;
        e = Entry();
        e.running = running;
    }
    return e;
}

bool LoginThrottle::admits(Entry &e, time_t now) const {
    if (e.lockedUntil > now) return false;
    // Running checks count as if they had failed, so parallel attempts cannot outrun the free
    // failures: with 5 free, 3 failures and 2 running checks, the next attempt is refused.
    if (e.failures + e.running < policy_.freeFailures) return true;
    // Past the free failures one check at a time, each after its delay.
    if (e.running > 0) return false;
    // With the default policy 5 failures wait 1 second, 6 wait 2, 9 wait 16, and 10 would wait 32
    // but are cut to 30. The limit of 20 keeps the shift in range however many failures pile up.
    int doublings = std::min(e.failures - policy_.freeFailures, 20);
    time_t delay = std::min<time_t>(time_t(1) << std::max(doublings, 0), policy_.maxDelay);
    return now >= e.lastFailure + delay;
}

LoginThrottle::Entry &LoginThrottle::pairEntry(const Keys &k, time_t now) {
    // Lifting the account, or the address, lifts the account there too.
    return entry(k.pair, now, {k.account, k.address});
}

void LoginThrottle::fail(Entry &e, time_t now, bool lock) const {
    ++e.failures;
    e.lastFailure = now;
    if (lock && e.failures >= policy_.lockAfter) e.lockedUntil = now + policy_.lockSeconds;
}

void LoginThrottle::prune(time_t now) {
    if (entries_.size() < kMaxEntries) return;
    // The first pass drops idle entries whose failures are old; the second, run only if the map is
    // still full, drops idle ones of any age. Running or locked entries stay in both, or Done
    // would lose its count and a spray of names could end a lock-out.
    for (int pass = 0; pass < 2 && entries_.size() >= kMaxEntries; ++pass) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            const Entry &e = it->second;
            bool idle = e.running == 0 && e.lockedUntil <= now;
            bool old = now - e.lastFailure >= policy_.forgetSeconds;
            if (idle && (old || pass == 1))
                it = entries_.erase(it);
            else
                ++it;
        }
    }
}

void LoginThrottle::readLifts() {
    struct stat st;
    if (stat(liftsPath_.c_str(), &st) != 0) {
        lifts_.clear();
        liftsInode_ = 0;
        return;
    }
    if (st.st_ino == liftsInode_ && st.st_mtim.tv_sec == liftsChanged_.tv_sec &&
        st.st_mtim.tv_nsec == liftsChanged_.tv_nsec)
        return;
    Json::Value v;
    // The inode and time are stored only after a good read, so a malformed file leaves the earlier
    // lifts in force and is tried again at the next Admit.
    if (!readLiftsFile(liftsPath_, v)) return;
    liftsInode_ = st.st_ino;
    liftsChanged_ = st.st_mtim;
    lifts_.clear();
    for (const std::string &key : v.getMemberNames()) {
        int64_t when = 0;
        if (!JsonExt::getInt64(v, key.c_str(), when)) continue;
        // An address lifted by any of its forms lifts the key it counts under.
        const std::string prefix = "address:";
        const room::AddressKey address = key.compare(0, prefix.size(), prefix) == 0
                                             ? room::AddressKey::FromText(key.substr(prefix.size()))
                                             : room::AddressKey();
        lifts_[address.IsSet() ? prefix + address.ToString() : key] = static_cast<time_t>(when);
    }
}

bool LoginThrottle::Admit(const std::string &account, const std::string &address, time_t now) {
    readLifts();
    prune(now);
    const Keys k(account, address);
    Entry &from = entry(k.address, now);
    Entry &pair = pairEntry(k, now);
    Entry &all = entry(k.account, now);
    if (!admits(from, now) || !admits(pair, now)) return false;
    // The account's slowdown holds only the addresses that failed.
    const bool failed = from.failures > 0 || pair.failures > 0;
    if (failed && !knownPair(k.pair, now) && !admits(all, now)) return false;
    // Counts rise only after every test has passed, so a refused attempt leaves nothing running
    // that no Done would end.
    ++from.running;
    ++pair.running;
    ++all.running;
    return true;
}

bool LoginThrottle::knownPair(const std::string &pair, time_t now) const {
    auto it = knownPairs_.find(pair);
    return it != knownPairs_.end() && now - it->second < kKnownPairSeconds;
}

void LoginThrottle::rememberPair(const std::string &pair, time_t now) {
    knownPairs_[pair] = now;
    while (knownPairs_.size() > kMaxKnownPairs)
        knownPairs_.erase(
            std::min_element(knownPairs_.begin(), knownPairs_.end(),
                             [](const auto &a, const auto &b) { return a.second < b.second; }));
}

bool LoginThrottle::HasFailed(const std::string &address, time_t now) {
    return entry(Keys("", address).address, now).failures > 0;
}

void LoginThrottle::Done(const std::string &account, const std::string &address, Outcome outcome,
                         time_t now) {
    const Keys k(account, address);
    if (outcome == Outcome::Succeeded) rememberPair(k.pair, now);
    // Map nodes do not move when others are inserted, so the earlier pointers stay valid while the
    // later entries are made.
    for (Entry *e : {&entry(k.address, now), &pairEntry(k, now), &entry(k.account, now)}) {
        if (e->running > 0) --e->running;
        const bool wholeAccount = e == &entries_[k.account];
        if (outcome == Outcome::Failed)
            fail(*e, now, !wholeAccount);
        else if (outcome == Outcome::Succeeded && !wholeAccount)
            // The account's failures from elsewhere still count: a success
            // of its owner gives a guesser no fresh free failures.
            *e = Entry{0, 0, 0, e->running};
    }
}

bool LoginThrottle::Lift(const std::string &liftsPath, const std::string &key, time_t now) {
    // One writer at a time; the host only reads.
    std::string lockPath = liftsPath + ".lock";
    // The lock is a file of its own because the rename below replaces the lifts file, and a lock
    // on the replaced file would not hold back the next writer.
    int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) close(lock);
        return false;
    }
    Json::Value old, lifts(Json::objectValue);
    // A malformed old file ends in false with nothing written, so it is not replaced by one that
    // has lost its lifts.
    bool ok = readLiftsFile(liftsPath, old);
    for (const std::string &k : old.getMemberNames()) {
        int64_t when = 0;
        if (JsonExt::getInt64(old, k.c_str(), when) && now - when < kKeepLifts) lifts[k] = when;
    }
    lifts[key] = static_cast<Json::Int64>(now);
    std::string text = JsonExt::toString(lifts) + "\n";
    std::string tmp = liftsPath + ".XXXXXX";
    // The temporary file lies beside the target so that rename swaps it in one step: the host,
    // which takes no lock, reads either the old file or the new one whole.
    int fd = ok ? mkstemp(&tmp[0]) : -1;
    ok = fd >= 0 && fchmod(fd, 0600) == 0 &&
         write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    if (fd >= 0) ok = close(fd) == 0 && ok;
    if (ok) ok = rename(tmp.c_str(), liftsPath.c_str()) == 0;
    if (!ok && fd >= 0) unlink(tmp.c_str());
    close(lock);
    return ok;
}

}  // namespace KEST
