// What the receive server's two source files share: fixed paths, limits and
// small helpers.
#pragma once

#include <cstdint>
#include <string>

namespace KestBtrfsReplica {
namespace Receive {

constexpr char kPidFile[] = "/run/kestbtrfsreplicad.pid";
// Held (a record lock, which children do not inherit) while a daemon runs.
constexpr char kInstanceLock[] = "/run/lock/kestbtrfsreplicad.lock";
constexpr char kServiceName[] = "pkgctl-Tidewell";
constexpr char kBtrfs[] = "/sbin/btrfs";
constexpr char kWorkDir[] = "/usr/local/kestbtrfsreplica";
constexpr char kConfigFile[] = "/usr/local/kestbtrfsreplica/snapreplica_server.config";
constexpr char kOutputPrefix[] = "/usr/local/kestbtrfsreplica/btrfs_receive.err.";
constexpr char kNodeInfoFile[] = "/usr/kest/etc/kestdr/node.info";
constexpr char kReceiveRoot[] = "@sharesnap_receiving";
constexpr char kBackupDir[] = "backup_snap";
// Where a snapshot that a new one replaces waits until the new one is in place.
constexpr char kReplacedSnap[] = "replaced_snap";
constexpr char kShareLockOwner[] = "share_replica";
// Serialises the check and lock of a token between receive sessions.
constexpr char kLockDir[] = "/run/lock/kestbtrfsreplica";
constexpr char kTokenClaimLock[] = "/run/lock/kestbtrfsreplica/recv_token_claim.lock";

constexpr unsigned long long kDefaultTriggerSize = 1073741824ULL;
constexpr int kUpdateWaitMs = 300 * 1000;
constexpr int kChildStopWaitMs = 5000;
constexpr size_t kMaxSessions = 32;
constexpr unsigned kIdleBeforeToken = 60;
constexpr unsigned kIdleAfterToken = 3600;
constexpr size_t kMaxNameLength = 255;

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
}  // namespace KestBtrfsReplica
