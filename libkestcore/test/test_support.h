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

// Clears the calling thread's error record.
inline void clearError() { WLIBCErrSetEx(0, nullptr, 0); }

}  // namespace kestcoretest
