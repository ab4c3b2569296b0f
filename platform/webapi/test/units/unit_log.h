// A unit's log as soon as it holds a line: the unit's init writes what
// reaches /dev/log a moment after it was sent, later on a loaded machine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/test_unit.h"
#include "support/wait_for.h"

namespace WebAPITest {

// The log once `text` occurs `count` times in it, or as it stands after
// `seconds`, with a failure naming the text. The bound is wall-clock time:
// reading the log is itself a process, slow on a loaded machine.
inline std::string logWhenSeen(const TidewellTest::Unit &unit, const std::string &text,
                               int count = 1, int seconds = 30) {
    std::string log;
    EXPECT_TRUE(TidewellTest::waitFor(
        std::to_string(count) + " times \"" + text + "\" in the log of " + unit.name(),
        std::chrono::seconds(seconds), [&](std::string &saw) {
            log = unit.syslog();
            int seen = 0;
            for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
                ++seen;
            saw = std::to_string(seen) + " times";
            return seen >= count;
        }));
    return log;
}

}  // namespace WebAPITest
