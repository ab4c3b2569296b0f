#include "kestbtrfsreplica/log_line.h"

#include <syslog.h>

#include <cstdarg>
#include <utility>
#include <vector>

#include "kestdrcore/log_line.h"

namespace KestBtrfsReplica {

std::string escapeControls(const std::string &text) { return KestDRCore::EscapeControls(text); }

namespace {

// Enough for the commands of a real session before its token; a stranger's
// flood of lines is cut at the bound.
constexpr size_t kHeldBytes = 16384;

struct HeldLines {
    bool holding = false;
    size_t bytes = 0;
    std::vector<std::pair<int, std::string>> lines;
};

HeldLines &held() {
    static HeldLines lines;
    return lines;
}

}  // namespace

void holdLogLines() { held().holding = true; }

void writeHeldLogLines() {
    HeldLines &h = held();
    h.holding = false;
    for (const auto &line : h.lines) syslog(line.first, "%s", line.second.c_str());
    h.lines.clear();
    h.bytes = 0;
}

void syslogEscaped(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    HeldLines &h = held();
    if (h.holding && LOG_PRI(priority) > LOG_CRIT) {
        std::string line = KestDRCore::VFormatEscaped(format, args);
        if (h.bytes + line.size() <= kHeldBytes) {
            h.bytes += line.size();
            h.lines.emplace_back(priority, std::move(line));
        }
    } else {
        KestDRCore::VSyslogEscaped(priority, format, args);
    }
    va_end(args);
}

}  // namespace KestBtrfsReplica
