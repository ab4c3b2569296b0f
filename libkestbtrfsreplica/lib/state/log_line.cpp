#include "kestbtrfsreplica/log_line.h"

#include <syslog.h>

#include <cstdarg>
#include <regex>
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

// A cause shown to whoever watches the transfer: a line's worth.
constexpr size_t kFailureWordsMax = 300;

struct FailureNote {
    bool noting = false;
    std::string first;
};

FailureNote &failureNote() {
    static FailureNote note;
    return note;
}

// A logged line as words: without where in the source it was written and
// the core library's error record.
std::string failureWords(const std::string &line) {
    static const std::regex source(R"(^[^ :]+:[0-9]+ (\([^)]*\)\[[0-9]+\]: )?)");
    static const std::regex coreError(R"(\s*\[0x[0-9A-Fa-f]+ [^\]]*:-?[0-9]+\]\s*$)");
    std::string words =
        std::regex_replace(line, source, "", std::regex_constants::format_first_only);
    words = std::regex_replace(words, coreError, "");
    const size_t start = words.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    words = words.substr(start, words.find_last_not_of(" \t") + 1 - start);
    if (words.size() > kFailureWordsMax) words = words.substr(0, kFailureWordsMax - 3) + "...";
    return words;
}

void noteFailure(int priority, const char *format, va_list args) {
    FailureNote &note = failureNote();
    if (!note.noting || !note.first.empty() || LOG_PRI(priority) > LOG_ERR) return;
    note.first = failureWords(KestDRCore::VFormatEscaped(format, args));
}

}  // namespace

void noteFirstFailure() {
    FailureNote &note = failureNote();
    note.noting = true;
    note.first.clear();
}

std::string firstFailureNoted() { return failureNote().first; }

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
    va_list noted;
    va_copy(noted, args);
    noteFailure(priority, format, noted);
    va_end(noted);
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
