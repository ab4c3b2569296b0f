/*
 * Builds log text as std::string and hands finished lines to syslog.
 */
#include "log_text.h"

#include <stdio.h>
#include <syslog.h>

#include <vector>

namespace kestcore {

std::string logText(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    // Bytes from 0x80 up are kept, so UTF-8 names stay readable; a newline becomes the four
    // characters \x0a.
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        char code[5];
        snprintf(code, sizeof code, "\\x%02x", c);
        out += code;
    }
    return out;
}

std::string vformatText(const char *fmt, va_list ap) {
    va_list again;
    // The measuring call uses up ap, so the second vsnprintf needs its own copy.
    va_copy(again, ap);
    int length = vsnprintf(nullptr, 0, fmt, ap);
    std::string text;
    // A negative length is a format error and gives an empty string, as an empty result does.
    if (length > 0) {
        std::vector<char> buf(static_cast<size_t>(length) + 1);
        vsnprintf(buf.data(), buf.size(), fmt, again);
        text.assign(buf.data(), static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

std::string formatText(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformatText(fmt, ap);
    va_end(ap);
    return text;
}

// The fixed "%s" keeps percent signs in line from being read as directives.
void logLine(int level, const std::string &line) { syslog(level, "%s", line.c_str()); }

}  // namespace kestcore
