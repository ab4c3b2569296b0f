// The node database "/usr/kest/etc/kestdr/node.db": permanent credentials
// ("node_cred"), temporary credentials ("temp_cred") and per-node
// application attributes ("node_attr"). Every statement opens the file
// through a new handler that closes when dropped; nothing is retried.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "kestdrcore/sqlite_db.h"
#include "kestdrnode/dr_node.h"

namespace KestDRNode {

class NodeDBHandler : public KestDRCore::SqliteDB {
public:
    static const char *const DB_PATH;

    NodeDBHandler();
    static NodeDBHandler GetHandler() { return NodeDBHandler(); }
};

class NodeCredSqliteTable : public KestDRCore::SqliteTableHandler {
public:
    NodeCredSqliteTable() : SqliteTableHandler("node_cred", "") {}
    virtual ~NodeCredSqliteTable() = default;
};

class TempCredSqliteTable : public KestDRCore::SqliteTableHandler {
public:
    TempCredSqliteTable() : SqliteTableHandler("temp_cred", "") {}
    virtual ~TempCredSqliteTable() = default;
};

class NodeAttrSqliteTable : public KestDRCore::SqliteTableHandler {
public:
    NodeAttrSqliteTable() : SqliteTableHandler("node_attr", "") {}
    virtual ~NodeAttrSqliteTable() = default;
};

class DRNodeAttr {
public:
    DRNodeAttr() = default;
    DRNodeAttr(const std::string &nodeId, const std::string &app, const std::string &attr,
               const std::string &value)
        : node_id(nodeId), app(app), attr(attr), value(value) {}
    DRNodeAttr(const DRNodeAttr &) = default;
    DRNodeAttr &operator=(const DRNodeAttr &) = default;

    // node_id, app and attr set (value may be empty).
    bool isValid() const { return !node_id.empty() && !app.empty() && !attr.empty(); }
    Json::Value toJson() const;

    std::string node_id;
    std::string app;
    std::string attr;
    std::string value;
};

class DRNodeDB {
public:
    enum CredType { NODE_CRED = 1, TEMP_CRED = 2 };

    // Deletes the node's "node_cred" rows ("temp_cred" rows stay).
    static bool Delete(const std::string &nodeId);
    // Appends every credential of the chosen tables ("node_cred" first).
    static bool List(std::vector<DRNode> &nodes, int type);
    // Appends the node's credentials of the chosen tables.
    static bool ListCred(const std::string &nodeId, std::vector<DRNode> &nodes, int type);
    // The node's first "node_cred" credential (the local node for the local id).
    static bool Get(const std::string &nodeId, DRNode &node);
    // Credential rows of the node ("node_cred", else "temp_cred"); -1 on failure.
    static int IsNodeIdExist(const std::string &nodeId);
    // The credential of that id ("node_cred", then "temp_cred").
    static bool GetCred(const std::string &credId, DRNode &node);
    // Changes a "node_cred" credential's connection.
    static bool SetConn(const std::string &credId, const Conn &conn);

    static bool GetAttr(const std::string &nodeId, const std::string &app, const std::string &attr,
                        std::string &value);
    static bool ListAttr(const std::string &nodeId, const std::string &app,
                         std::vector<DRNodeAttr> &attrs);
    static bool SetAttr(const DRNodeAttr &attr);
    static bool SetAttr(const std::string &nodeId, const std::string &app, const std::string &attr,
                        const std::string &value);
};

}  // namespace KestDRNode
