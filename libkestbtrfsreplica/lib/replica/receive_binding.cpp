/*
 * Ties a request for a receive token to the peer that makes it. The caller's session key is traced
 * to the node id kept in that session, and the directory is granted only if a non-local replica
 * record has it as source path and names that node as its peer. An empty node id stands for every
 * way the session lookup can fail, and is refused.
 */
#include "kestbtrfsreplica/receive_binding.h"

#include <json/json.h>

#include <vector>

#include "json_ext.h"
#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestcgi/kest_cgi.h"
#include "kestcgi/session_db.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {

namespace {

// A field of a session record; "" when it is not there.
std::string fieldOf(json_object *record, int field) {
    char buf[1024] = {};
    return KestCgiJsonRecordGet(record, field, buf, sizeof buf) ? buf : "";
}

struct SessionSearch {
    std::string key;
    std::string node;
};

// Visits every session and removes none: only sessions made by the session
// functions keep their id, and with it the key it is stored under.
int findNode(json_object *record, void *data) {
    auto *search = static_cast<SessionSearch *>(data);
    const std::string sid = fieldOf(record, KESTCGI_FIELD_SID);
    // The caller knows only the key, so each session's id is turned into its key before comparing.
    if (sid.empty() || KEST::SessionDB::KeyOf(sid) != search->key) return 1;
    Json::Value extra;
    if (JsonExt::fromString(fieldOf(record, KESTCGI_FIELD_EXTRA), extra))
        JsonExt::getString(extra, "node_id", search->node);
    return 1;
}

}  // namespace

std::string ReceiveBinding::NodeOfSession(const std::string &sessionKey) {
    if (sessionKey.empty()) return "";
    SessionSearch search{sessionKey, ""};
    KESTCGI_CTX ctx = {};
    if (KestCgiInit("", &ctx) != 0) return "";
    // A node found before the walk failed is dropped as well, so a partial read grants nothing.
    if (KestCgiRemoveSessionByFunc(&ctx, findNode, &search) != 0) {
        ENGINE_LOG(LOG_ERR, "Failed to read the sessions of this unit");
        search.node.clear();
    }
    KestCgiFree(&ctx);
    return search.node;
}

bool ReceiveBinding::PeerReceivesInto(const std::string &sessionKey, const std::string &dir) {
    const std::string node = NodeOfSession(sessionKey);
    if (node.empty()) {
        ENGINE_LOG(LOG_ERR, "Refused a receive token for %s: the caller is no peer node",
                   dir.c_str());
        return false;
    }
    std::vector<ReplicaConf> records;
    if (ReplicaConf::List(records) != ERR::ERR_SUCCESS) return false;
    // A record's source path is the unit's own directory, as SnapReplica::Create passes the peer
    // the two paths swapped; hence the receiver compares getSrcPath().
    for (const ReplicaConf &conf : records)
        if (!conf.isLocalDirection() && conf.getSrcPath() == dir && conf.getDstNodeID() == node)
            return true;
    ENGINE_LOG(LOG_ERR, "Refused a receive token for %s: no replica of node %s receives there",
               dir.c_str(), node.c_str());
    return false;
}

}  // namespace KestBtrfsReplica
