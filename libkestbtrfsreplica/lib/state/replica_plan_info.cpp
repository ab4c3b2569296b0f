/*
 * Stores string values by key for one replica, in a root-only JSON file named after the replica
 * id. A write takes the lock, loads the whole object, sets one key and writes everything back; a
 * read takes the lock and picks out the wanted keys. The methods that open or unlink the files
 * first check that the id is a plain path component, since it is part of both paths.
 */
#include "kestbtrfsreplica/replica_plan_info.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestbtrfsreplica/utils.h"
#include "state/engine_log.h"
#include "state/engine_paths.h"
#include "state/json_file_lock.h"
#include "state/state_dir.h"

namespace KestBtrfsReplica {

namespace {

const char kPlanInfoDir[] = "/var/packages/Tidewell/etc/kestbtrfsreplica_plan_info";
using EnginePaths::kLockRoot;
const char kLockDir[] = "/run/lock/kestbtrfsreplica/plan_info";

// The file holds the transfer token of the replica's send, which the peer's
// receive server accepts: root only.
constexpr mode_t kPlanInfoMode = 0600;

bool unlinkLogged(const std::string &path) {
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    ENGINE_LOG(LOG_WARNING, "Failed to unlink file (%s), err(%s)", path.c_str(), strerror(errno));
    return false;
}

}  // namespace

ReplicaPlanInfo::ReplicaPlanInfo(const std::string &replicaId)
    : ReplicaPlanInfo(replicaId, Deferred()) {
    _deferred = false;
    MakeDirectories();
}

// Builds the paths without touching the disk; SetKeyValue then makes the directories before it
// takes the lock.
ReplicaPlanInfo::ReplicaPlanInfo(const std::string &replicaId, Deferred)
    : _id(replicaId),
      _path(std::string(kPlanInfoDir) + "/" + replicaId),
      _lockPath(std::string(kLockDir) + "/" + replicaId + ".lock"),
      _deferred(true) {}

void ReplicaPlanInfo::MakeDirectories() {
    for (const char *dir : {kPlanInfoDir, kLockRoot, kLockDir}) {
        if (!makeStateDirectory(dir))
            ENGINE_LOG(LOG_ERR, "Faild to mkdir %s, err:(%s).[0x%04X %s:%d]", dir, strerror(errno),
                       ENGINE_CORE_ERR);
    }
}

bool ReplicaPlanInfo::IsValid() const { return Utils::isPathComponent(_id); }

bool ReplicaPlanInfo::SetKeyValue(const std::string &key, const std::string &value) {
    if (!IsValid()) return false;
    if (_deferred) MakeDirectories();
    // Held from the read to the end of the write, so two writers setting different keys cannot
    // drop each other's change.
    JsonFileLock lock(_lockPath, true);
    if (!lock.locked()) {
        ENGINE_LOG(LOG_ERR, "Failed to lock file (%s)", _lockPath.c_str());
        return false;
    }
    Json::Value info(Json::objectValue);
    if (WLIBCFileExist(_path.c_str()) == 1 &&
        (!Utils::JsonFromFile(info, _path) || !info.isObject())) {
        // Damage is logged and replaced by this change, or the replica could
        // never record its state again.
        ENGINE_LOG(LOG_ERR, "Failed to read file (%s)", _path.c_str());
        info = Json::Value(Json::objectValue);
    }
    info[key] = value;
    if (!Utils::JsonToFile(info, _path, kPlanInfoMode)) {
        ENGINE_LOG(LOG_ERR, "Failed to write file (%s)", _path.c_str());
        return false;
    }
    return true;
}

std::string ReplicaPlanInfo::GetKeyValue(const std::string &key) {
    // One key in gives exactly one value out, on failure too, so front() has an element.
    return GetKeyValues({key}).front();
}

std::vector<std::string> ReplicaPlanInfo::GetKeyValues(const std::vector<std::string> &keys) {
    // One slot for each key, in the same order. A failed lock, a missing file or key, or a value
    // that is not a string leaves the slot empty, so the caller cannot tell these from a stored
    // empty string.
    std::vector<std::string> values(keys.size());
    if (!IsValid()) return values;
    JsonFileLock lock(_lockPath, false);
    if (!lock.locked()) {
        ENGINE_LOG(LOG_ERR, "Failed to lock file (%s)", _lockPath.c_str());
        return values;
    }
    if (WLIBCFileExist(_path.c_str()) != 1) return values;
    Json::Value info;
    if (!Utils::JsonFromFile(info, _path) || !info.isObject()) {
        ENGINE_LOG(LOG_ERR, "Failed to read file (%s)", _path.c_str());
        return values;
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string &key = keys[i];
        // find returns null for a missing key and, unlike operator[], does not add it.
        const Json::Value *value = info.find(key.data(), key.data() + key.size());
        if (value != nullptr && value->isString()) values[i] = value->asString();
    }
    return values;
}

bool ReplicaPlanInfo::UnlinkFile() {
    if (!IsValid()) return false;
    unlinkLogged(_path);
    return unlinkLogged(_lockPath);
}

}  // namespace KestBtrfsReplica
