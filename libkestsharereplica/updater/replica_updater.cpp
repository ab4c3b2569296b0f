/*
 * Carries the rows of the legacy share replica database over to the replica records kept by
 * ReplicaConfUpdater. KESTShareReplicaUpdater is the C entry and runs UpdateShareReplica, which
 * turns the selected rows into JSON and hands them one at a time to CreateNewReplica. There a row
 * is checked, the snapshot directories here and on the peer are worked out, and the record is
 * updated. A row that fails is logged and turns the final result into a failure, but the rows
 * after it are still tried.
 */
#include "kestsharereplica/replica_updater.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "handles.h"
#include "kest_share.h"
#include "kest_share_snapshot.h"
#include "kestbtrfsreplica/replica_conf_updater.h"
#include "kestbtrfsreplica/utils.h"
#include "kestdrcore/sqlite_db.h"
#include "peer_call.h"
#include "share_log.h"
#include "share_names.h"

namespace KestShareReplica {

namespace {

const char kLegacyDb[] = "/usr/kest/etc/share_replica/share_replica.db";
const char kDefaultVolume[] = "/volume1";
const char kSnapDirName[] = "@sharesnap";
constexpr size_t kPathBufSize = 4096;

// "/volumeN": the only form a peer may name its volume in.
bool isVolumePath(const std::string &path) {
    const std::string prefix = "/volume";
    // At least one digit must follow the prefix: "/volume" alone is refused here, "/volume12"
    // passes, and "/volume1/x" fails in the loop at its second slash.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < path.size(); ++i)
        if (!isdigit(static_cast<unsigned char>(path[i]))) return false;
    return true;
}

// The old table declares every column TEXT, so a number comes back as its
// text; only a whole positive decimal is a direction.
bool directionOf(const Json::Value &value, int &direction) {
    if (value.isInt()) {
        direction = value.asInt();
        return direction > 0;
    }
    if (!value.isString()) return false;
    const std::string text = value.asString();
    // Nine digits at most keep atoi within an int, 999999999 being below 2147483647. "0" gets
    // through the digit check and is refused by the last test.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c))) return false;
    direction = atoi(text.c_str());
    return direction > 0;
}

// Leaves out untouched when the member is absent or not a string, which CreateNewReplica relies on
// for a null token.
bool stringOf(const Json::Value &row, const char *key, std::string &out) {
    if (!row.isMember(key) || !row[key].isString()) return false;
    out = row[key].asString();
    return true;
}

// The volume of share on this unit, "/volume1" when the platform knows none.
std::string localVolumeOf(const KESTSHARE *share, const std::string &name) {
    char buf[kPathBufSize] = {};
    if (KESTShareVolPathGet(share, buf, sizeof buf) < 0 || buf[0] == '\0') {
        SHARE_LOG(LOG_ERR, "Volpath of %s not found", name.c_str());
        return kDefaultVolume;
    }
    return buf;
}

std::string snapDirOf(const KESTSHARE *share, const std::string &name, const std::string &volume) {
    char buf[kPathBufSize] = {};
    // An empty path counts as a failure too. The fallback is only composed, not looked up: share
    // "photo" on "/volume1" gives "/volume1/@sharesnap/photo".
    if (KESTShareSnapGetOrCreateSnapDir(share, buf, sizeof buf, 0) < 0 || buf[0] == '\0') {
        SHARE_LOG(LOG_ERR, "Failed to get snap dir path for share[%s]", name.c_str());
        return volume + "/" + kSnapDirName + "/" + name;
    }
    return buf;
}

// The volume of dstShare on the peer; fallback when the peer does not
// answer with one.
std::string peerVolumeOf(const std::string &nodeId, const std::string &dstShare,
                         const std::string &replicaId, const std::string &fallback) {
    Json::Value params(Json::objectValue);
    params["name"] = dstShare;
    KestDRCore::Response response;
    if (askPeer(nodeId, KestDRCore::Request("KEST.Core.Share", 1, "get", params), replicaId,
                response) != 0 ||
        !response.isSuccess())
        return fallback;
    // The answer becomes the start of the destination path, so anything but a plain "/volumeN" is
    // dropped in favour of the fallback, which the caller sets to the local volume.
    const Json::Value volume = response.getDataField("vol_path");
    if (!volume.isString() || !isVolumePath(volume.asString())) {
        SHARE_LOG(LOG_ERR, "Peer gave no volume for share %s, replica: %s", dstShare.c_str(),
                  replicaId.c_str());
        return fallback;
    }
    return volume.asString();
}

}  // namespace

bool ShareReplicaUpdater::UpdateShareReplica() {
    struct stat st;
    // Nothing to migrate; opening it would only fail the select.
    if (lstat(kLegacyDb, &st) != 0 && errno == ENOENT) return true;
    KestDRCore::SqliteDB db(kLegacyDb, 20, "kestdrcore_db_info");
    ConfSqliteTable table;
    KestDRCore::SelectCommand select;
    select.SetTable(table);
    select.SelectAll();
    std::vector<KestDRCore::SqliteValueList> records;
    if (!db.SelectRecords(select, records)) {
        SHARE_LOG(LOG_ERR, "Failed to select from %s", kLegacyDb);
        return false;
    }
    std::vector<Json::Value> rows;
    rows.reserve(records.size());
    for (const KestDRCore::SqliteValueList &record : records) rows.push_back(record.ToJson());
    // One failed row must not keep the others from being migrated, so the loop runs on and only
    // the result remembers it.
    bool all = true;
    for (const Json::Value &row : rows)
        if (!CreateNewReplica(row)) all = false;
    return all;
}

bool ShareReplicaUpdater::CreateNewReplica(const Json::Value &row) {
    int direction = 0;
    std::string replicaId, srcShare, dstShare, dstNodeId, token;
    // A null token is accepted and stays the empty string, while a row without the token column is
    // refused. The object test comes first because the members can only be looked up in an object.
    if (!row.isObject() || !stringOf(row, "replica_id", replicaId) ||
        !stringOf(row, "srcshare", srcShare) || !stringOf(row, "dstshare", dstShare) ||
        !stringOf(row, "dstnodeid", dstNodeId) ||
        !(stringOf(row, "token", token) || (row.isMember("token") && row["token"].isNull())) ||
        !directionOf(row["direction"], direction)) {
        SHARE_LOG(LOG_ERR, "Malformed legacy replica row, id: %s",
                  row.isObject() && row["replica_id"].isString()
                      ? row["replica_id"].asCString()
                      : "?");
        return false;
    }
    // The id names the replica's state files; the share names go into paths.
    if (!KestBtrfsReplica::Utils::isPathComponent(replicaId) || !isShareName(srcShare) ||
        !isShareName(dstShare)) {
        SHARE_LOG(LOG_ERR, "Legacy replica row with unusable names, id: %s", replicaId.c_str());
        return false;
    }
    Json::Value additional(Json::objectValue);
    additional["srcshare"] = srcShare;
    additional["dstshare"] = dstShare;

    detail::Share share;
    // The share must still exist on this unit; a row for a share that cannot be fetched is counted
    // as failed.
    if (KESTShareGet(srcShare.c_str(), share.ptr()) < 0 || !share) {
        SHARE_LOG(LOG_ERR, "Failed to get share (%s)", srcShare.c_str());
        return false;
    }
    const std::string volume = localVolumeOf(share.get(), srcShare);
    const std::string srcPath = snapDirOf(share.get(), srcShare, volume);
    // With the peer answering "/volume2" for share "photo", this gives
    // "/volume2/@sharesnap/photo".
    const std::string dstPath = peerVolumeOf(dstNodeId, dstShare, replicaId, volume) + "/" +
                                kSnapDirName + "/" + dstShare;
    KestBtrfsReplica::ReplicaConfUpdater updater(replicaId, srcPath, dstPath, dstNodeId, token,
                                                 direction, additional);
    if (!updater.doUpdate()) {
        SHARE_LOG(LOG_ERR, "Failed update conf. id: %s", replicaId.c_str());
        return false;
    }
    return true;
}

}  // namespace KestShareReplica

// Returns 0 when every row was migrated or the old database does not exist, and -1 when the select
// or at least one row failed.
extern "C" __attribute__((visibility("default"))) int KESTShareReplicaUpdater() {
    return KestShareReplica::ShareReplicaUpdater::UpdateShareReplica() ? 0 : -1;
}
