// What the receive server's source files share: fixed paths, limits, the
// session's receive area and small helpers.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "state/engine_paths.h"

namespace KestBtrfsReplica {
namespace Receive {

constexpr char kPidFile[] = "/run/kestbtrfsreplicad.pid";
// Held (a record lock, which children do not inherit) while a daemon runs.
constexpr char kInstanceLock[] = "/run/lock/kestbtrfsreplicad.lock";
constexpr char kServiceName[] = "pkgctl-Tidewell";
using EnginePaths::kBtrfs;
using EnginePaths::kConfigFile;
constexpr const char *kWorkDir = EnginePaths::kStatusDir;
constexpr char kOutputPrefix[] = "/usr/local/kestbtrfsreplica/btrfs_receive.err.";
using EnginePaths::kBackupDir;
constexpr char kShareLockOwner[] = "share_replica";
constexpr const char *kLockDir = EnginePaths::kLockRoot;

constexpr unsigned long long kDefaultTriggerSize = 1073741824ULL;
constexpr int kUpdateWaitMs = 300 * 1000;
constexpr int kChildStopWaitMs = 5000;
// The room of the receive server (RecvRoom): session processes at once;
// sessions without a valid token per address; connections without a valid
// token per address, waiting ones included; connections waiting for a
// session in all.
constexpr size_t kMaxSessions = 32;
constexpr size_t kMaxUnprovenPerAddress = 4;
constexpr size_t kMaxHeldPerAddress = 64;
constexpr size_t kMaxWaiting = 256;
// Seconds from a session's start for its peer to present a valid token
// ("receiver_idle_timeout"): a sender asks the peer's web API a few times
// between its connect and its token.
constexpr unsigned kIdleBeforeToken = 10;
// Seconds from a session's start for an expected sender (its address holds
// a usable token it was handed before it came) to present a valid token,
// within the token's own expiry ("receiver_expected_timeout"): on a link of
// 800 ms round trips with loss, a sender's web API calls between its
// connect and its token take tens of seconds.
constexpr unsigned kExpectedBeforeToken = 180;
// Seconds a session's own wait for a token outlasts the daemon's deadline,
// so that the daemon, which counts what it cuts off, is the one to end it.
constexpr unsigned kDaemonCutGrace = 2;
// Seconds from accept a connection may wait for a session
// ("receiver_wait_timeout").
constexpr unsigned kWaitForSession = 60;
// Seconds of the interval in which repeated notices of the daemon are
// counted into one line ("receiver_notice_interval").
constexpr unsigned kNoticeInterval = 60;
constexpr unsigned kIdleAfterToken = 3600;
constexpr size_t kMaxNameLength = 255;

// The signals that end a connection process after its clean-up.
constexpr int kEndingSignals[] = {SIGTERM, SIGPIPE, SIGSYS, SIGXFSZ};
// Whether one of them came and is not handled yet.
bool endingSignalMarked();

// Log lines of this process show its token (set once the session holds one)
// shortened wherever it appears in a path.
void setLogToken(const std::string &token);

// The value of a key of the server's configuration file; "" when absent.
std::string configValue(const char *key);
// A positive number from the configuration file, else the default.
unsigned long long configNumber(const char *key, unsigned long long fallback);
// Whether a peer's payload of len bytes is one safe path component.
bool isSnapshotName(const char *data, uint32_t len);
// text for a log line: the session's token, which names its receive
// directory, shortened to its prefix.
std::string forLog(const std::string &text);
// mkdir with mode 0777 unless it exists, or for a directory whose entries are
// named after tokens through makePrivateDirectory; logs a failure.
bool makeDir(const std::string &path, bool privateDir = false);
// Milliseconds of a monotonic clock.
int64_t nowMs();

}  // namespace Receive

// The token a session holds and the paths of its receive directory.
struct SessionArea {
    std::string token;
    // The volume that holds the receive directory.
    std::string volume;
    // The token's receive directory, and its directory of resume copies
    // (senders that resume only).
    std::string dir;
    std::string backupDir;
    // Where "btrfs receive" creates the snapshot, and its resume copy.
    std::string path;
    std::string backupPath;
    // The resume copy of the current snapshot is recorded in the token.
    bool backupPathSet = false;
};
}  // namespace KestBtrfsReplica
