// Small fixtures of the core library's tests.
#pragma once

#include <functional>
#include <string>

#include "kestcore/error.h"
#include "support/temp_dir.h"

namespace kestcoretest {

using TidewellTest::readFile;
using TidewellTest::TempDir;

void writeFile(const std::string &path, const std::string &content);

// Runs body in a forked child and answers its exit status (-1 when killed).
int inChild(const std::function<int()> &body);

// Runs body in a forked child as the unprivileged user "nobody" (65534,
// no groups) and answers its exit status (-1 when killed).
int asNobody(const std::function<int()> &body);

// What a child logged and how it ended.
struct Logged {
    int status = -1;    // exit status, -1 when killed
    std::string lines;  // each line as syslog sent it, one per line
};

// Runs body in a forked child whose syslog lines are collected: its
// "/dev/log" (in a mount namespace of its own) is a socket the caller reads.
// The child ends with _exit(), as the updater's forked helpers do: only what
// it wrote by then is there.
Logged loggedBy(const std::function<int()> &body);

// Clears the calling thread's error record.
inline void clearError() { WLIBCErrSetEx(0, nullptr, 0); }

}  // namespace kestcoretest
