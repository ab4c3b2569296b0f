// The plan-info file of one replica: values that change during operations
// and must be seen at once by every process ("token", "plan_status",
// "is_sync_started", "sync_err", ...), one JSON object of strings in
// "/var/packages/Tidewell/etc/kestbtrfsreplica_plan_info/<id>", changed one
// key at a time under "/run/lock/kestbtrfsreplica/plan_info/<id>.lock".
#pragma once

#include <string>
#include <vector>

namespace KestBtrfsReplica {

class ReplicaPlanInfo {
public:
    // Makes the directories of the file and its lock now (a failure is
    // logged).
    explicit ReplicaPlanInfo(const std::string &replicaId);
    // Makes them only before a write: for the many records of a list, which
    // made them once for all.
    struct Deferred {};
    ReplicaPlanInfo(const std::string &replicaId, Deferred);
    static void MakeDirectories();

    // The id is one path component.
    bool IsValid() const;
    bool SetKeyValue(const std::string &key, const std::string &value);
    // "" when the key is absent or the file cannot be read.
    std::string GetKeyValue(const std::string &key);
    // The values of keys, in their order, from one read of the file ("" as
    // for GetKeyValue).
    std::vector<std::string> GetKeyValues(const std::vector<std::string> &keys);
    bool UnlinkFile();

private:
    std::string _id;
    std::string _path;
    std::string _lockPath;
    bool _deferred = false;
};

}  // namespace KestBtrfsReplica
