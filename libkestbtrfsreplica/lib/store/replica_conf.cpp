#include "kestbtrfsreplica/replica_conf.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/replica_plan_info.h"
#include "kestbtrfsreplica/utils.h"
#include "state/engine_log.h"
#include "store/replica_conf_cache.h"

namespace KestBtrfsReplica {

namespace {

const char *const kPlanStatusKey = "plan_status";
const char *const kTokenKey = "token";

// Only ids in UUID form name a plan-info file: an id that came from outside
// never reaches the file system otherwise.
bool namesPlanInfo(const std::string &id) { return Utils::isUUIDText(id); }

// One time stamp for the whole process, as callers poll many records.
time_t &planStatusStamp() {
    static time_t stamp = 0;
    return stamp;
}

bool getString(const Json::Value &json, const char *key, std::string &out) {
    if (!json.isMember(key) || !json[key].isString()) return false;
    out = json[key].asString();
    return true;
}

void getInt(const Json::Value &json, const char *key, int &out) {
    if (json.isMember(key) && json[key].isInt() && !json[key].isBool()) out = json[key].asInt();
}

// The plan status a plan-info text stands for.
int planStatusOf(const std::string &text) {
    if (text.empty()) return REPLICA_PLAN_NORMAL;
    char *end = nullptr;
    errno = 0;
    const long value = strtol(text.c_str(), &end, 10);
    // Not a number, or out of range: the system never writes such a status.
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        return REPLICA_PLAN_NORMAL;
    }
    return static_cast<int>(value);
}

}  // namespace

ReplicaConf::ReplicaConf() : _direction(-1), _planStatus(-1), _valid(false) {}

// Plan status and token --------------------------------------------------

int ReplicaConf::getPlanStatus(const std::string &replicaId) {
    if (replicaId.empty() || !namesPlanInfo(replicaId)) return REPLICA_PLAN_NORMAL;
    return planStatusOf(ReplicaPlanInfo(replicaId).GetKeyValue(kPlanStatusKey));
}

std::string ReplicaConf::getToken(const std::string &replicaId) {
    if (replicaId.empty() || !namesPlanInfo(replicaId)) return std::string();
    return ReplicaPlanInfo(replicaId).GetKeyValue(kTokenKey);
}

const int &ReplicaConf::getPlanStatus() const {
    const time_t now = time(nullptr);
    if (difftime(now, planStatusStamp()) >= 2.0) {
        _planStatus = getPlanStatus(_id);
        planStatusStamp() = now;
    }
    return _planStatus;
}

const std::string &ReplicaConf::getToken() const {
    _token = getToken(_id);
    return _token;
}

bool ReplicaConf::isNormal() const { return getPlanStatus() & REPLICA_PLAN_NORMAL; }
bool ReplicaConf::isSync() const { return getPlanStatus() & REPLICA_PLAN_SYNC; }
bool ReplicaConf::isConflict() const { return getPlanStatus() & REPLICA_PLAN_CONFLICT; }
bool ReplicaConf::isRemoteDelete() const { return getPlanStatus() & REPLICA_PLAN_REMOTE_DELETE; }
bool ReplicaConf::isImport() const { return getPlanStatus() & REPLICA_PLAN_IMPORT; }
bool ReplicaConf::isExport() const { return getPlanStatus() & REPLICA_PLAN_EXPORT; }
bool ReplicaConf::isBroken() const {
    return getPlanStatus() & (REPLICA_PLAN_CONFLICT | REPLICA_PLAN_REMOTE_DELETE);
}

int ReplicaConf::syncToken() {
    if (_id.empty() || !namesPlanInfo(_id)) return ERR::ERR_UNKNOWN;
    return ReplicaPlanInfo(_id).SetKeyValue(kTokenKey, _token) ? ERR::ERR_SUCCESS
                                                               : ERR::ERR_UNKNOWN;
}

int ReplicaConf::syncPlanStatus() {
    if (_id.empty() || !namesPlanInfo(_id)) return ERR::ERR_UNKNOWN;
    if (_planStatus > REPLICA_PLAN_STATUS_MAX) return ERR::ERR_UNKNOWN;
    return ReplicaPlanInfo(_id).SetKeyValue(kPlanStatusKey, std::to_string(_planStatus))
               ? ERR::ERR_SUCCESS
               : ERR::ERR_UNKNOWN;
}

// Checks and conversion ----------------------------------------------------

bool ReplicaConf::isValid() const {
    if (_id.empty()) {
        ENGINE_LOG(LOG_ERR, "conf invalid, empty ID");
        return false;
    }
    const unsigned status = static_cast<unsigned>(_planStatus);
    if (_planStatus < 0 || (status & (status - 1)) != 0 || _planStatus > REPLICA_PLAN_STATUS_MAX) {
        ENGINE_LOG(LOG_ERR, "conf invalid plan status inconsistent");
        return false;
    }
    if (_srcPath.empty() || _dstPath.empty() || _dstNodeID.empty()) {
        ENGINE_LOG(LOG_ERR, "conf invalid srcshare, dstshare or dstnodeid empty");
        return false;
    }
    return _valid;
}

bool ReplicaConf::isConfExist() const { return ReplicaConfCache::HasConf(_id); }

Json::Value ReplicaConf::toJson() const {
    Json::Value json(Json::objectValue);
    json["replica_id"] = _id;
    json["src_path"] = _srcPath;
    json["dst_path"] = _dstPath;
    json["dstnodeid"] = _dstNodeID;
    json["token"] = _token;
    json["plan_status"] = _planStatus;
    json["direction"] = _direction;
    json["additional"] = _additional;
    return json;
}

void ReplicaConf::jsonToConf(const Json::Value &json) {
    if (!json.isObject()) return;
    getString(json, "src_path", _srcPath);
    getString(json, "dst_path", _dstPath);
    getString(json, "dstnodeid", _dstNodeID);
    getString(json, "replica_id", _id);
    getString(json, "token", _token);
    getInt(json, "plan_status", _planStatus);
    getInt(json, "direction", _direction);
    if (json.isMember("additional")) _additional = json["additional"];
}

// Record operations --------------------------------------------------------

int ReplicaConf::Update(const ReplicaConfUpdateFlag &flags) {
    if (!isValid()) return ERR::ERR_CONFIG_INVALID;
    if ((flags & UPDATE_PLAN_STATUS) && syncPlanStatus() != ERR::ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Faild to get plan_status id:(%s)", _id.c_str());
        return ERR::ERR_UNKNOWN;
    }
    if ((flags & UPDATE_TOKEN) && syncToken() != ERR::ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Faild to get token id:(%s)", _id.c_str());
        return ERR::ERR_UNKNOWN;
    }
    if ((flags & ~(UPDATE_PLAN_STATUS | UPDATE_TOKEN)) == 0) return ERR::ERR_SUCCESS;

    ReplicaConf original;
    const int got = Get(_id, original);
    if (got != ERR::ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Faild to get original conf id:(%s)", _id.c_str());
        return got;
    }
    // The row first, then the cache entry: a reader that refreshes the dump
    // after the drop finds the new row, and a refresh that read the old row
    // before cannot store it any more.
    if (!_db.Update(_id, toJson(), flags)) {
        ENGINE_LOG(LOG_ERR, "Faild to update conf db id:(%s)", _id.c_str());
        return ERR::ERR_CONFIG_UPDATE;
    }
    if (!ReplicaConfCache(_id).DropConf()) {
        ENGINE_LOG(LOG_ERR, "Faild to drop conf cache id:(%s)", _id.c_str());
        return ERR::ERR_CONFIG_UPDATE;
    }
    return ERR::ERR_SUCCESS;
}

int ReplicaConf::Create(ReplicaConf &conf, const bool &local) {
    if (conf._srcPath.empty() || conf._dstPath.empty() || conf._dstNodeID.empty()) {
        ENGINE_LOG(LOG_ERR, "ReplicaConf is invalid");
        return ERR::ERR_CONFIG_CREATE;
    }
    if (conf._id.empty()) {
        std::string id;
        do {
            if (!Utils::genToken(id)) {
                ENGINE_LOG(LOG_ERR, "Faild to genUUID[0x%04X %s:%d]", ENGINE_CORE_ERR);
                return ERR::ERR_CONFIG_CREATE;
            }
        } while (ReplicaConfCache::HasConf(id));
        conf._id = id;
        conf._direction = local ? REPLICA_DIRECTION_LOCAL : REPLICA_DIRECTION_OUT;
    } else {
        // The peer named the replica: the id must be UUID text, as it
        // names the replica's plan-info file.
        if (!namesPlanInfo(conf._id)) {
            ENGINE_LOG(LOG_ERR, "ReplicaConf is invalid");
            return ERR::ERR_CONFIG_CREATE;
        }
        conf._direction = local ? REPLICA_DIRECTION_LOCAL : REPLICA_DIRECTION_IN;
    }
    // An existing replica answers "exists" before anything of it is touched.
    if (conf._db.HasRecord(conf._id)) return ERR::ERR_CONFIG_EXISTS;
    conf._planStatus = REPLICA_PLAN_NORMAL;
    conf._token.clear();
    if (!conf._db.Insert(conf._id, conf.toJson())) return ERR::ERR_CONFIG_UPDATE;

    int failed = ERR::ERR_SUCCESS;
    if (conf.syncPlanStatus() != ERR::ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Faild to sync plan status");
        failed = ERR::ERR_UPDATE_PLAN_INFO;
    } else if (conf.syncToken() != ERR::ERR_SUCCESS) {
        ENGINE_LOG(LOG_ERR, "Faild to sync token");
        failed = ERR::ERR_UPDATE_PLAN_INFO;
    }
    if (failed != ERR::ERR_SUCCESS) {
        // No half-made replica: take the row back out, and the dump entry a
        // reader may have taken from it meanwhile.
        conf._db.Delete(conf._id);
        ReplicaConfCache(conf._id).DropConf();
        ReplicaPlanInfo(conf._id).UnlinkFile();
    }
    return failed;
}

void ReplicaConf::loadRow(const std::string &id, Json::Value row, bool planInfoDirsMade) {
    // Status and token from one read of the plan-info file.
    std::vector<std::string> values(2);
    if (namesPlanInfo(id)) {
        const std::vector<std::string> keys = {kPlanStatusKey, kTokenKey};
        values = planInfoDirsMade
                     ? ReplicaPlanInfo(id, ReplicaPlanInfo::Deferred()).GetKeyValues(keys)
                     : ReplicaPlanInfo(id).GetKeyValues(keys);
    }
    row["plan_status"] = planStatusOf(values[0]);
    row["token"] = values[1];
    jsonToConf(row);
    _valid = true;
}

int ReplicaConf::Get(std::string replicaId, ReplicaConf &conf) {
    Json::Value record = ReplicaConfCache(replicaId).ReadConf();
    if (record.empty() || !record.isObject()) return ERR::ERR_REPLICA_NOT_EXIST;
    conf.loadRow(replicaId, std::move(record));
    return ERR::ERR_SUCCESS;
}

int ReplicaConf::List(std::vector<ReplicaConf> &confs) {
    // One query of the table serves the whole list, so a list costs the same
    // per record however many there are. Every row is read as it stood when
    // the list began; a change another process makes meanwhile shows in the
    // next list. The cache is neither read nor refilled: the rows are never
    // older than its entries.
    ReplicaConfDB db;
    Json::Value rows;
    if (!db.List(rows)) return ERR::ERR_CONFIG_READ;
    confs.reserve(confs.size() + rows.size());
    // The plan-info directories once for the list, not once per record.
    ReplicaPlanInfo::MakeDirectories();
    for (Json::Value &row : rows) {
        confs.emplace_back();
        // A row without an id cannot be loaded: it stays an invalid record.
        if (!row.isObject() || !row["replica_id"].isString()) continue;
        const std::string id = row["replica_id"].asString();
        if (!id.empty()) confs.back().loadRow(id, std::move(row), true);
    }
    return ERR::ERR_SUCCESS;
}

int ReplicaConf::Delete(std::string replicaId) {
    if (replicaId.empty()) return ERR::ERR_SUCCESS;
    ReplicaConfDB db;
    if (!db.Delete(replicaId)) return ERR::ERR_CONFIG_DELETE;
    if (!ReplicaConfCache(replicaId).DropConf()) {
        ENGINE_LOG(LOG_ERR, "Faild to drop conf cache id:(%s)", replicaId.c_str());
    }
    if (namesPlanInfo(replicaId) && !ReplicaPlanInfo(replicaId).UnlinkFile()) {
        ENGINE_LOG(LOG_ERR, "Faild to unlink plan info id:(%s)", replicaId.c_str());
    }
    return ERR::ERR_SUCCESS;
}

}  // namespace KestBtrfsReplica
