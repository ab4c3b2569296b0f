// The engine's fixed paths, in one place, and the one builder of a token's
// receive directory.
#pragma once

#include <string>

namespace KestBtrfsReplica {
namespace EnginePaths {

// Status files, the receive server's configuration and its output files.
constexpr char kStatusDir[] = "/usr/local/kestbtrfsreplica";
constexpr char kConfigFile[] = "/usr/local/kestbtrfsreplica/snapreplica_server.config";
constexpr char kBtrfs[] = "/sbin/btrfs";
// Lock files of the engine live under this directory.
constexpr char kLockRoot[] = "/run/lock/kestbtrfsreplica";
// A volume's receive root, named relative to the volume's mount point.
constexpr char kReceiveRoot[] = "@sharesnap_receiving";
// Inside a receive directory: the copies that make a receive resumable.
constexpr char kBackupDir[] = "backup_snap";

// "/usr/local/kestbtrfsreplica/<token>": the token's status file.
inline std::string statusFileOf(const std::string &token) {
    return std::string(kStatusDir) + "/" + token;
}

// "<volume>/@sharesnap_receiving".
inline std::string receiveRootOf(const std::string &volume) { return volume + "/" + kReceiveRoot; }
// "<volume>/@sharesnap_receiving/<token>": where snapshots of the token arrive.
inline std::string receiveDirOf(const std::string &volume, const std::string &token) {
    return receiveRootOf(volume) + "/" + token;
}

}  // namespace EnginePaths
}  // namespace KestBtrfsReplica
