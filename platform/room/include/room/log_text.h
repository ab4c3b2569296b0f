// Log lines that carry text another party chose (a name a user planted in a
// directory anyone can write, one a peer or a caller sent): a control
// character in it would start a forged line, so every such byte is written
// as "\xNN".
#pragma once

#include <cstdarg>
#include <string>

namespace room {

// text with every byte below 0x20 and 0x7F written as "\xNN".
std::string EscapeControls(const std::string &text);
// The printf-formatted text, whatever its length.
std::string VFormat(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace room
