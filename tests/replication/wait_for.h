// Waits of the tests that act at a moment of the product's work. Each wait
// has a deadline of its own, counted on the clock rather than in rounds of
// a step of unknown length; one that runs out fails at once, naming what it
// waited for and what it saw last.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/test_unit.h"

namespace TidewellTest {

// What one look found: whether the awaited state holds, and what was seen.
struct Look {
    bool done = false;
    std::string seen;
};

// Looks every `every` until a look finds the state `what` names, for at most
// `within`.
inline testing::AssertionResult waitFor(
    const std::string &what, std::chrono::milliseconds within, const std::function<Look()> &look,
    std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + within;
    for (;;) {
        const Look seen = look();
        if (seen.done) return testing::AssertionSuccess();
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            return testing::AssertionFailure() << "waited " << within.count() / 1000.0 << " s for "
                                               << what << "; saw: " << seen.seen;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(every, deadline - now));
    }
}

// A bash fragment that runs `condition` until it succeeds, for at most
// `seconds`; when they run out it prints "waited N s for WHAT; saw: ..."
// (the output of `seen`, a command) and exits 1.
inline std::string shellWaitFor(const std::string &what, int seconds, const std::string &condition,
                                const std::string &seen = "true") {
    const std::string now = "${EPOCHREALTIME//[!0-9]/}";
    return "tw_until=$(( " + now + " + " + std::to_string(seconds) +
           " * 1000000 ))\n"
           "until " +
           condition +
           "; do\n"
           "    if (( " +
           now +
           " >= tw_until )); then\n"
           "        printf 'waited %s s for %s; saw: %s\\n' " +
           std::to_string(seconds) + " " + shellQuote(what) + " \"$(" + seen +
           " 2>&1)\"\n"
           "        exit 1\n"
           "    fi\n"
           "    sleep 0.05\n"
           "done\n";
}

// The same wait inside a unit.
inline testing::AssertionResult waitInUnit(const Unit &unit, const std::string &what, int seconds,
                                           const std::string &condition,
                                           const std::string &seen = "true") {
    const RunResult r = unit.sh(shellWaitFor(what, seconds, condition, seen));
    if (r.status == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << unit.name() << ": " << r.out;
}

}  // namespace TidewellTest
