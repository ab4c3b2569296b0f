// The receive server's small shared helpers: configuration values, names,
// directories, the clock and log lines that shorten the token.
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kestbtrfsreplica/utils.h"
#include "kestcore/error.h"
#include "kestcore/file.h"
#include "receive/signal_pipe.h"
#include "receive/snap_receive_internal.h"
#include "state/engine_log.h"
#include "state/state_dir.h"

namespace KestBtrfsReplica {
namespace Receive {

namespace {

// Shared by the whole process: setLogToken() sets it and forLog() reads it. While it is empty,
// forLog() returns its text unchanged.
std::string s_logToken;

}  // namespace

bool endingSignalMarked() {
    for (int sig : kEndingSignals)
        if (SignalPipe::marked(sig)) return true;
    return false;
}

void setLogToken(const std::string &token) { s_logToken = token; }

// A lookup result of zero or below gives "", so callers cannot tell a failed lookup from an empty
// value.
std::string configValue(const char *key) {
    char value[256] = {};
    if (WLIBCFileGetKeyValue(kConfigFile, key, value, sizeof(value), 0) <= 0) return "";
    return value;
}

// The whole text must be a positive decimal number: "4096" gives 4096, while "4096K", "0", "-1"
// and a value that overflows give the fallback. errno is cleared first because strtoull does not
// reset it on success.
unsigned long long configNumber(const char *key, unsigned long long fallback) {
    std::string text = configValue(key);
    if (text.empty() || text[0] == '-') return fallback;
    char *end = nullptr;
    errno = 0;
    unsigned long long n = strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n == 0) return fallback;
    return n;
}

std::string forLog(const std::string &text) {
    if (s_logToken.empty()) return text;
    std::string out = text;
    const std::string shortened = tokenForLog(s_logToken);
    for (size_t at = out.find(s_logToken); at != std::string::npos; at = out.find(s_logToken, at))
        out.replace(at, s_logToken.size(), shortened);
    return out;
}

// data must be NUL-terminated, as strlen runs to its end. A length other than len, such as from a
// NUL inside the name, is refused.
bool isSnapshotName(const char *data, uint32_t len) {
    return len > 0 && len <= kMaxNameLength && strlen(data) == len &&
           Utils::isPathComponent(std::string(data, len));
}

bool makeDir(const std::string &path, bool privateDir) {
    if (privateDir ? makePrivateDirectory(path)
                   : (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST))
        return true;
    // Copied at once, since the error and log calls below may change errno.
    int err = errno;
    WLIBCErrSetEx(WLIBC_ERR_MKDIR, __FILE_NAME__, __LINE__);
    ENGINE_LOG(LOG_ERR, "Faild to mkdir %s, err:(%s).[0x%04X %s:%d]", forLog(path).c_str(),
               strerror(err), WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine());
    return false;
}

// Monotonic time, unaffected by clock changes: use it only for differences. 5 s and 250000000 ns
// give 5250.
int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace Receive
}  // namespace KestBtrfsReplica
