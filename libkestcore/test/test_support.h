// Small fixtures of the core library's tests.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "kestcore/error.h"
#include "support/temp_dir.h"

namespace kestcoretest {

using TidewellTest::readFile;
using TidewellTest::TempDir;

void writeFile(const std::string &path, const std::string &content);

// How long a forked child of these helpers may run: a guard against a hang,
// well under the time of the whole group of cases run in one unit.
constexpr int kChildSeconds = 120;

// Waits for child pid to end: its exit status, or -1 when it was killed
// (*waitStatus, when given, gets waitpid's status). One still running after
// `seconds` is killed, and the wait fails naming `what`.
int waitChild(pid_t pid, const std::string &what, int seconds = kChildSeconds,
              int *waitStatus = nullptr);

// Reads one byte from fd (a child's word on a pipe) within `seconds`: true
// when it came. A wait that runs out, or a pipe closed first, fails naming
// `what`.
bool readByteWithin(int fd, char *byte, const std::string &what, int seconds = kChildSeconds);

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
// it wrote by then is there. It is given `seconds`, as waitChild gives.
Logged loggedBy(const std::function<int()> &body, int seconds = kChildSeconds);

// Clears the calling thread's error record.
inline void clearError() { WLIBCErrSetEx(0, nullptr, 0); }

}  // namespace kestcoretest
