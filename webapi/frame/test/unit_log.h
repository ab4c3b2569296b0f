// A unit's log as soon as it holds a line: the unit's init writes what
// reaches /dev/log a moment after it was sent, later on a loaded machine.
#pragma once

#include <poll.h>

#include <string>

#include "support/test_unit.h"

namespace WebAPITest {

// The log once `text` occurs `count` times in it, or after 30 seconds.
inline std::string logWhenSeen(const TidewellTest::Unit &unit, const std::string &text,
                               int count = 1) {
    std::string log;
    for (int i = 0; i < 600; ++i) {
        log = unit.syslog();
        int seen = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++seen;
        if (seen >= count) break;
        poll(nullptr, 0, 50);
    }
    return log;
}

}  // namespace WebAPITest
