// Log lines that carry text from outside (names and paths a peer or a
// caller sends, names read from a stream or a file): a control character in
// them would start a forged line, so every such byte is written as "\xNN".
// Every library that logs such text goes through these.
#pragma once

#include <cstdarg>
#include <string>

namespace KestDRCore {

// text with every byte below 0x20 and 0x7F written as "\xNN".
std::string EscapeControls(const std::string &text);
// The formatted line, escaped.
std::string VFormatEscaped(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
// syslog(3) of the formatted line, escaped.
void SyslogEscaped(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void VSyslogEscaped(int priority, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));

}  // namespace KestDRCore
