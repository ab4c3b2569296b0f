/*
 * Makes text fit for a single log line and formats text of any length by measuring it first.
 */
#include "room/log_text.h"

#include <cstdio>
#include <vector>

namespace room {

std::string EscapeControls(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    // Unsigned, so bytes from 0x80 up, as in UTF-8, pass unchanged.
    for (const unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
            continue;
        }
        // Backslash, x, two digits and the null: a newline becomes "\x0a".
        char code[5];
        snprintf(code, sizeof code, "\\x%02x", c);
        out += code;
    }
    return out;
}

std::string VFormat(const char *format, va_list args) {
    va_list again;
    // Measuring uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = vsnprintf(nullptr, 0, format, args);
    std::string text;
    if (length > 0) {
        std::vector<char> buf(static_cast<size_t>(length) + 1);
        vsnprintf(buf.data(), buf.size(), format, again);
        text.assign(buf.data(), static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

std::string Format(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

}  // namespace room
