// Waiting in tests: every wait has a deadline of its own, and one that runs
// out says what it waited for and what it saw last, at once. The same wait
// as a shell loop, for scripts that run inside a unit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/test_unit.h"

namespace TidewellTest {

// Asks probe every `every` until it answers true or `within` has passed.
// The probe may tell what it saw in *seen (kept for the failure).
inline ::testing::AssertionResult waitFor(
    const std::string &what, std::chrono::milliseconds within,
    const std::function<bool(std::string *seen)> &probe,
    std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::string seen;
        if (probe(&seen)) return ::testing::AssertionSuccess();
        const auto waited = std::chrono::steady_clock::now() - start;
        if (waited >= within)
            return ::testing::AssertionFailure()
                   << "waited " << std::chrono::duration<double>(waited).count() << " s for "
                   << what << "; last saw: " << (seen.empty() ? "(nothing)" : seen);
        std::this_thread::sleep_for(every);
    }
}

// A bash loop that runs the command probe every 0.1 s until it succeeds;
// after `seconds` it prints what it waited for and the output of `seen`
// (a command) and exits 1.
inline std::string waitScript(const std::string &what, int seconds, const std::string &probe,
                              const std::string &seen = "true") {
    return "tw_end=$((SECONDS + " + std::to_string(seconds) + "))\nuntil " + probe +
           "; do\n  if [ $SECONDS -ge $tw_end ]; then\n    echo \"waited " +
           std::to_string(seconds) + " s for \"" + shellQuote(what) + "\"; last saw:\"\n    " +
           seen + "\n    exit 1\n  fi\n  sleep 0.1\ndone\n";
}

}  // namespace TidewellTest
