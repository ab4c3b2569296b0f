/*
 * Holds one node's ids, connection, session and peer key, and converts them to and from JSON and
 * SQLite rows. The connection's fields are left to Conn, whose columns share the row with the
 * node's own. The setters refuse empty or invalid input and keep the old value, while the
 * converters do not validate, so isValid decides whether a node is complete.
 */
#include "kestdrnode/dr_node.h"

#include "json_ext.h"
#include "node_log.h"

namespace KestDRNode {

namespace {

const char *const kCredId = "cred_id";
const char *const kNodeId = "node_id";
const char *const kSession = "session";
const char *const kPeerKey = "peer_key";

}  // namespace

bool DRNode::isValid() const {
    if (node_id.empty() || cred_id.empty()) return false;
    // getLocalNode sets both ids to the same value, and such a node passes without connection or
    // session. Equal ids that are not the local id still need both.
    if (node_id == cred_id && isLocalNodeId(node_id)) return true;
    return conn.isValid() && !session.empty();
}

bool DRNode::setNodeId(const std::string &id) {
    if (id.empty()) {
        NODE_ERR(kModDRNode, "setNodeId", "Empty node id is not allowed.");
        return false;
    }
    node_id = id;
    return true;
}

bool DRNode::setCredId(const std::string &id) {
    if (id.empty()) {
        NODE_ERR(kModDRNode, "setCredId", "Empty credId is not allowed.");
        return false;
    }
    cred_id = id;
    return true;
}

bool DRNode::setConn(const Conn &c) {
    if (!c.isValid()) return false;
    conn = c;
    return true;
}

bool DRNode::setSession(const std::string &s) {
    if (s.empty()) return false;
    session = s;
    return true;
}

// Session and peer key are left out, so a node does not survive a round trip through JSON whole.
Json::Value DRNode::toJson() const {
    Json::Value json = conn.toJson();
    json[kCredId] = cred_id;
    json[kNodeId] = node_id;
    return json;
}

// Null changes nothing. Otherwise a missing id keeps its old value, but conn is replaced in any
// case, by a default Conn when its fields do not parse.
bool DRNode::fromJson(const Json::Value &value) {
    if (value.isNull()) return true;
    JsonExt::getString(value, kCredId, cred_id);
    JsonExt::getString(value, kNodeId, node_id);
    conn = Conn::fromJson(value);
    return true;
}

KestDRCore::SqliteValueList DRNode::ToSqliteValues(const std::vector<std::string> &fields) const {
    KestDRCore::SqliteValueList values = conn.ToSqliteValues(fields);
    for (const std::string &field : fields) {
        if (field == kCredId) {
            values.AddValue(kCredId, cred_id);
        } else if (field == kNodeId) {
            values.AddValue(kNodeId, node_id);
        } else if (field == kSession) {
            values.AddValue(kSession, session);
        } else if (field == kPeerKey) {
            values.AddValue(kPeerKey, peer_key);
        }
    }
    return values;
}

// The peer key does not count towards any: a row with nothing else readable returns false, and
// DRNodeDB drops it.
bool DRNode::FromSqliteValues(const KestDRCore::SqliteValueList &row) {
    bool any = false;
    if (row.HasValue(kCredId)) any |= row.GetValue(kCredId, cred_id);
    if (row.HasValue(kNodeId)) any |= row.GetValue(kNodeId, node_id);
    if (row.HasValue(kSession)) any |= row.GetValue(kSession, session);
    // A credential of an older build has none: it is held to the trust
    // directory alone.
    if (row.HasValue(kPeerKey) && !row.GetValue(kPeerKey, peer_key)) peer_key.clear();
    any |= conn.FromSqliteValues(row);
    return any;
}

std::vector<std::string> DRNode::ListSqliteField() const {
    std::vector<std::string> fields = conn.ListSqliteField();
    fields.insert(fields.end(), {kCredId, kNodeId, kSession, kPeerKey});
    return fields;
}

DRNode DRNode::getLocalNode() {
    std::string id = getLocalNodeId();
    return DRNode(id, id);
}

}  // namespace KestDRNode
