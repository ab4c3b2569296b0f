#include "kestbtrfsreplica/log_line.h"

#include <cstdarg>

#include "kestdrcore/log_line.h"

namespace KestBtrfsReplica {

std::string escapeControls(const std::string &text) { return KestDRCore::EscapeControls(text); }

void syslogEscaped(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    KestDRCore::VSyslogEscaped(priority, format, args);
    va_end(args);
}

}  // namespace KestBtrfsReplica
