// Waits in tests, each with a deadline of its own: a probe asked again and
// again until the state it looks for holds, on the host or as a script inside
// a unit. A wait that runs out says what it waited for, how long, and what it
// saw last, so that the test fails at once with its cause in view.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "support/test_unit.h"

namespace TidewellTest {

using Seconds = std::chrono::duration<double>;

// Asks `probe` every `every` until it answers true or `limit` has passed
// since the first ask. The probe tells what it saw in `seen` (the last one
// is named when the wait runs out).
inline testing::AssertionResult waitFor(const std::string &what, Seconds limit,
                                        const std::function<bool(std::string &seen)> &probe,
                                        Seconds every = std::chrono::milliseconds(100)) {
    const auto start = std::chrono::steady_clock::now();
    std::string seen;
    for (;;) {
        seen.clear();
        if (probe(seen)) return testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() - start >= limit) break;
        std::this_thread::sleep_for(every);
    }
    char took[32];
    snprintf(took, sizeof took, "%g", limit.count());
    return testing::AssertionFailure()
           << "waited " << took << " s for " << what << "; saw last: " << seen;
}

// Lines of bash for a unit's script: runs `condition` (a shell command list)
// every 0.1 s until it succeeds. Past `seconds` it prints what it waited for
// and what `shown` (a shell command list, when given) prints then, and the
// script exits 1.
inline std::string shellWaitFor(const std::string &what, int seconds, const std::string &condition,
                                const std::string &shown = "") {
    const std::string limit = std::to_string(seconds);
    const std::string waited = "waited " + limit + " s for " + what;
    const std::string said = shown.empty() ? shellQuote(waited + "; still false: " + condition)
                                           : shellQuote(waited + "; saw last: ") + "\"$( { " +
                                                 shown + "; } 2>&1 | tail -c 2000)\"";
    return "tw_deadline=$((SECONDS + " + limit + "))\nuntil " + condition +
           "; do\n  if [ \"$SECONDS\" -ge \"$tw_deadline\" ]; then\n    echo " + said +
           "\n    exit 1\n  fi\n  sleep 0.1\ndone\n";
}

// Lines of bash that wait (a minute at most) until something of the unit
// listens on TCP port `port`.
inline std::string shellWaitForListener(int port) {
    const std::string p = std::to_string(port);
    return shellWaitFor("a listener on port " + p, 60, "ss -Hltn | grep -q ':" + p + " '",
                        "ss -ltn");
}

// A script of the unit (such as one that starts something and waits for
// it) that must succeed; its failure names the unit and what it printed.
inline testing::AssertionResult succeedsIn(const Unit &unit, const std::string &script) {
    const RunResult r = unit.sh(script);
    if (r.status == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure() << unit.name() << " (status " << r.status << "): " << r.out;
}

// A wait of shellWaitFor run in the unit on its own.
inline testing::AssertionResult waitInUnit(const Unit &unit, const std::string &what, int seconds,
                                           const std::string &condition,
                                           const std::string &shown = "") {
    return succeedsIn(unit, shellWaitFor(what, seconds, condition, shown));
}

// Stops the daemon of the unit whose pid the file names (none there:
// nothing to stop) and waits (a minute at most) until it is gone.
inline testing::AssertionResult stopDaemon(const Unit &unit, const std::string &pidFile) {
    return succeedsIn(
        unit, "pid=$(cat " + pidFile + " 2>/dev/null) && kill $pid || exit 0\n" +
                  shellWaitFor("the daemon of " + pidFile + " to stop", 60,
                               "! kill -0 $pid 2>/dev/null", "ps -o pid,stat,args -p $pid"));
}

}  // namespace TidewellTest
