// One credential to a peer (node id, credential id, connection, the login
// session the peer issued for it), and this unit's own identity.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdrcore/sqlite_value.h"
#include "kestdrnode/conn.h"

namespace KestDRNode {

class DRNode : public KestDRCore::SqliteRecord {
public:
    // Where this unit keeps its node id.
    static const char *const NODE_INFO_PATH;
    static const char *const NODE_INFO_DIR;
    static const char *const NODE_INFO_LOCK;

    DRNode() = default;
    DRNode(const std::string &nodeId, const std::string &credId)
        : node_id(nodeId), cred_id(credId) {}
    DRNode(const std::string &nodeId, const Conn &conn, const std::string &session)
        : node_id(nodeId), conn(conn), session(session) {}
    DRNode(const DRNode &) = default;
    DRNode &operator=(const DRNode &) = default;

    // Both ids set, and either this unit's own pseudo-credential (both ids
    // the local id) or a valid connection with a session.
    bool isValid() const;
    bool setNodeId(const std::string &id);
    bool setCredId(const std::string &id);
    bool setConn(const Conn &conn);
    bool setSession(const std::string &session);

    // {"cred_id", "node_id", "addr", "protocol", "port"}; never the session.
    Json::Value toJson() const;
    bool fromJson(const Json::Value &value);

    KestDRCore::SqliteValueList ToSqliteValues(
        const std::vector<std::string> &fields) const override;
    bool FromSqliteValues(const KestDRCore::SqliteValueList &row) override;
    std::vector<std::string> ListSqliteField() const override;

    // This unit's node id, made (once, under the identity file's lock) when
    // there is none; "" on failure.
    static std::string getLocalNodeId();
    static DRNode getLocalNode();
    // Compares with the local id as this process first read it.
    static bool isLocalNodeId(const std::string &id);
    // Removes the identity file; false when it stays.
    static bool resetLocalNodeId();
    static std::string getLocalHostName();
    static std::string getLocalSerial();
    static std::vector<Conn> getLocalConn() { return Conn::listLocal(); }

    std::string node_id;
    std::string cred_id;
    Conn conn;
    std::string session;
    // The public key the peer presented when the credential was made (the
    // form of KESTCredSess::peerKey): every call through the credential must
    // meet it. Kept in the database with the session, never in toJson.
    std::string peer_key;
};

}  // namespace KestDRNode
