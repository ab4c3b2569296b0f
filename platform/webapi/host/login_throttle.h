// Failed logins slow down, then stop, for the client address they come from
// and for that address with the account: after a few free failures each
// further attempt must wait a delay that doubles with every failure, and
// after more failures the key is locked out for a while. An attempt that
// comes too early is refused without a password check, so guessing costs the
// guesser time and the host nothing. Failures never refuse an address that
// has none: a stranger cannot lock the administrator out. The account's
// failures from all addresses together slow down (never lock) the addresses
// that failed, so that many addresses cannot guess fast either; an address
// that logged in to the account lately (within 30 days, remembered in memory
// until the host restarts) is spared that slowdown, so that its owner's typo
// during a flood of guesses does not lock it out; its own counters still
// apply.
//
// The state lives in the host's memory. An administrator lifts a lock-out
// with the account tool, which records the lift in a small file beside the
// accounts ({"account:NAME": time, "address:ADDR": time}); the host reads it
// again whenever it changes.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <initializer_list>
#include <map>
#include <string>

namespace KEST {

struct ThrottlePolicy {
    int freeFailures = 5;     // failures that cost no delay
    int maxDelay = 30;        // seconds; the delay doubles up to this
    int lockAfter = 10;       // failures that lock the key out
    int lockSeconds = 900;    // how long a lock-out lasts unless lifted
    int forgetSeconds = 900;  // failures this old no longer count
};

class LoginThrottle {
public:
    LoginThrottle(std::string liftsPath, const ThrottlePolicy &policy)
        : liftsPath_(std::move(liftsPath)), policy_(policy) {}

    // Whether a password check for `account` from `address` (its key: IPv6
    // by /64) may start now; when it may, it counts as running until Done.
    bool Admit(const std::string &account, const std::string &address, time_t now);
    enum class Outcome { Succeeded, Failed, Unanswered };
    // The end of an admitted check: a success forgets the failures of the
    // address and of the account there, a failure counts for all keys, a
    // check without answer only ends.
    void Done(const std::string &account, const std::string &address, Outcome outcome, time_t now);
    // Whether `address` has failures that count at `now`.
    bool HasFailed(const std::string &address, time_t now);

    // Where the lifts of the accounts in `accountsPath` are recorded.
    static std::string LiftsPathOf(const std::string &accountsPath) {
        return accountsPath + ".lifts";
    }
    // Records, for the host to read, that an administrator lifted the
    // lock-out of `key` ("account:NAME" or "address:ADDR") at `now`.
    static bool Lift(const std::string &liftsPath, const std::string &key, time_t now);

private:
    struct Entry {
        int failures = 0;
        time_t lastFailure = 0;
        time_t lockedUntil = 0;
        int running = 0;
    };

    // The keys of one attempt: its address, the account there, and the
    // account from anywhere (which only slows down).
    struct Keys {
        std::string address, pair, account;
        Keys(const std::string &account, const std::string &address);
    };
    // The entry of `key`, started afresh when a lift of it or of `lifts`
    // came after its last failure, or its failures are forgotten.
    Entry &entry(const std::string &key, time_t now, std::initializer_list<std::string> lifts = {});
    Entry &pairEntry(const Keys &k, time_t now);
    bool admits(Entry &e, time_t now) const;
    void fail(Entry &e, time_t now, bool lock) const;
    void readLifts();
    void prune(time_t now);
    // Whether the account logged in from the address of `pair` lately.
    bool knownPair(const std::string &pair, time_t now) const;
    void rememberPair(const std::string &pair, time_t now);

    std::string liftsPath_;
    ThrottlePolicy policy_;
    std::map<std::string, Entry> entries_;
    std::map<std::string, time_t> knownPairs_;  // account@address, its last login
    std::map<std::string, time_t> lifts_;
    struct timespec liftsChanged_ = {0, 0};
    ino_t liftsInode_ = 0;
};

}  // namespace KEST
