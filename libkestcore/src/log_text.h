// Log lines of the core library built as text: formatted, summed, and with
// the names another user chose made harmless.
#pragma once

#include <stdarg.h>

#include <string>

namespace kestcore {

// text with every byte below 0x20 and 0x7F written as "\xNN": a name another
// user chose (one found in a directory anyone can write) can start no line
// of its own in root's log.
std::string logText(const std::string &text);
// The printf-formatted text, whatever its length.
std::string vformatText(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));
std::string formatText(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes line to the system log at level (the sink of summed lines).
void logLine(int level, const std::string &line);

}  // namespace kestcore
