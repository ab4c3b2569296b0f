/*
 * Formats a message first and escapes the result, so control characters that come in through the
 * arguments are covered too.
 */
#include "kestdrcore/log_line.h"

#include <syslog.h>

#include "room/log_text.h"

namespace KestDRCore {

std::string EscapeControls(const std::string &text) { return room::EscapeControls(text); }

std::string VFormatEscaped(const char *format, va_list args) {
    return room::EscapeControls(room::VFormat(format, args));
}

void VSyslogEscaped(int priority, const char *format, va_list args) {
    // The text is passed through "%s" because a percent sign in it would otherwise be read as a
    // conversion.
    syslog(priority, "%s", VFormatEscaped(format, args).c_str());
}

void SyslogEscaped(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    VSyslogEscaped(priority, format, args);
    va_end(args);
}

}  // namespace KestDRCore
