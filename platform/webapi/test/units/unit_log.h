// A unit's log as soon as it holds a line: the unit's init writes what
// reaches /dev/log a moment after it was sent, later on a loaded machine.
#pragma once

#include <poll.h>

#include <chrono>
#include <string>

#include "support/test_unit.h"

namespace WebAPITest {

// The log once `text` occurs `count` times in it, or as it stands after
// `seconds`. The bound is wall-clock time: reading the log is itself a
// process, slow on a loaded machine.
inline std::string logWhenSeen(const TidewellTest::Unit &unit, const std::string &text,
                               int count = 1, int seconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string log;
    for (;;) {
        log = unit.syslog();
        int seen = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++seen;
        if (seen >= count || std::chrono::steady_clock::now() >= until) break;
        poll(nullptr, 0, 50);
    }
    return log;
}

}  // namespace WebAPITest
