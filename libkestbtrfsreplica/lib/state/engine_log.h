// Log line prefixes of the engine: "file:line " for most lines, and
// "file:line (function)[pid]: " for the receive server and the receive tokens.
// Also the engine's use of the core library's error record.
#pragma once

#include <syslog.h>
#include <unistd.h>

#include <string>

#include "kestbtrfsreplica/log_line.h"
#include "kestcore/error.h"

// Names from peers, streams and files reach these lines: they are escaped.
#define ENGINE_LOG(priority, format, ...)                                               \
    KestBtrfsReplica::syslogEscaped(priority, "%s:%d " format, __FILE_NAME__, __LINE__, \
                                    ##__VA_ARGS__)

#define ENGINE_PLOG(priority, format, ...) ENGINE_PLOG_AS(priority, __func__, format, ##__VA_ARGS__)

// The same prefix, naming the given function (for lines written by a helper
// on behalf of an operation).
#define ENGINE_PLOG_AS(priority, function, format, ...)                                           \
    KestBtrfsReplica::syslogEscaped(priority, "%s:%d (%s)[%d]: " format, __FILE_NAME__, __LINE__, \
                                    (function), (int)getpid(), ##__VA_ARGS__)

// Arguments for a "[0x%04X %s:%d]" suffix: the core library's last error.
#define ENGINE_CORE_ERR WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine()

// Records a failure in the core library's error record.
#define ENGINE_SET_ERR(code) WLIBCErrSetEx((code), __FILE_NAME__, __LINE__)

namespace KestBtrfsReplica {

// The engine records these in the core library's error record.
constexpr int kCoreErrClock = 0x2A00;     // clock, pipe or time conversion
constexpr int kCoreErrNotFound = 0x2000;  // row or key not found
constexpr int kCoreErrMkdir = 0x3C00;     // directory cannot be created

// A token as log lines may show it: a short prefix, never the whole secret.
inline std::string tokenForLog(const std::string &token) {
    return token.size() <= 8 ? token : token.substr(0, 8) + "...";
}

// Text a peer sent before it proved anything, as a log line may show it:
// bounded, with anything unprintable as '?'.
inline std::string excerptForLog(const std::string &text, size_t limit = 64) {
    std::string out = text.substr(0, limit);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    return text.size() > limit ? out + "..." : out;
}

}  // namespace KestBtrfsReplica
