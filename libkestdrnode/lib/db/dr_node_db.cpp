/*
 * Reads and writes node credentials and per-node attributes in the node database, running its
 * statements through NodeDBHandler::GetHandler(). Credentials live in two tables, node and
 * temporary; GetCred and IsNodeIdExist try the node table first and fall back to the temporary
 * one. Credential rows become DRNode objects through FromSqliteValues. Get and GetCred answer for
 * the local node without a select. Attributes are keyed by node id, app and attribute name, and
 * SetAttr looks for the row first to choose between update and insert.
 */
#include "json_ext.h"
#include "kestdrnode/node_db.h"
#include "node_log.h"

namespace KestDRNode {

namespace {

using KestDRCore::SelectCommand;
using KestDRCore::SqliteAnd;
using KestDRCore::SqliteEqual;
using KestDRCore::SqliteTableHandler;
using KestDRCore::SqliteValueList;

const char *const kNodeIdCol = "node_id";
const char *const kCredIdCol = "cred_id";
const char *const kAppCol = "app";
const char *const kAttrCol = "attr";
const char *const kValueCol = "value";

// An empty nodeId sets no condition, so the select covers the whole table. List relies on this;
// ListCred has to turn an empty id away before it gets here.
bool ListRecords(const SqliteTableHandler &table, const std::string &nodeId,
                 std::vector<SqliteValueList> &rows) {
    SelectCommand select;
    select.SetTable(table);
    select.SelectAll();
    if (!nodeId.empty()) select.SetCondition(SqliteEqual(kNodeIdCol, nodeId));
    bool ok = NodeDBHandler::GetHandler().SelectRecords(select, rows);
    if (!ok) {
        NODE_ERR(kModNodeDB, "ListRecords", "Failed to list cred from table [%s]",
                 table.GetName().c_str());
    }
    return ok;
}

// Drops a row from which FromSqliteValues reads nothing. The rest are appended without an isValid
// check, unlike in GetCred.
void RecordsToNodes(const std::vector<SqliteValueList> &rows, std::vector<DRNode> &nodes) {
    for (const SqliteValueList &row : rows) {
        DRNode node;
        if (node.FromSqliteValues(row)) nodes.push_back(node);
    }
}

// type is a bit mask: NODE_CRED | TEMP_CRED asks both tables, and a value with neither bit leaves
// nodes unchanged.
void ListTables(const std::string &nodeId, std::vector<DRNode> &nodes, int type) {
    std::vector<SqliteValueList> rows;
    if (type & DRNodeDB::NODE_CRED) ListRecords(NodeCredSqliteTable(), nodeId, rows);
    if (type & DRNodeDB::TEMP_CRED) ListRecords(TempCredSqliteTable(), nodeId, rows);
    RecordsToNodes(rows, nodes);
}

// Counts one table's rows for nodeId: 0 when there are none, -1 when the id is empty, the select
// fails or a row has no readable node id. Test the result with > 0, since -1 converts to true.
int GetNodeRecordNum(const std::string &nodeId, const SqliteTableHandler &table) {
    if (nodeId.empty()) {
        NODE_ERR(kModNodeDB, "GetNodeRecordNum", "Bad nodeId [%s]", nodeId.c_str());
        return -1;
    }
    SelectCommand select;
    select.SetTable(table);
    select.AddField(kNodeIdCol);
    select.SetCondition(SqliteEqual(kNodeIdCol, nodeId));
    std::vector<SqliteValueList> rows;
    if (!NodeDBHandler::GetHandler().SelectRecords(select, rows)) return -1;
    for (const SqliteValueList &row : rows) {
        std::string id;
        if (!row.GetValue(kNodeIdCol, id)) return -1;
    }
    return static_cast<int>(rows.size());
}

// Looks in one table only. Parsing into a local keeps node untouched when the select or the
// parsing fails, but a row that fails isValid has already been copied, so read node only after
// true.
bool GetCred(const SqliteTableHandler &table, const std::string &credId, DRNode &node) {
    if (credId.empty()) {
        NODE_ERR(kModNodeDB, "GetCred", "Invalid credId [%s]", credId.c_str());
        return false;
    }
    SelectCommand select;
    select.SetTable(table);
    select.SelectAll();
    select.SetCondition(SqliteEqual(kCredIdCol, credId));
    SqliteValueList row;
    if (!NodeDBHandler::GetHandler().SelectRecord(select, row)) return false;
    DRNode found;
    if (!found.FromSqliteValues(row)) return false;
    node = found;
    return node.isValid();
}

// SqliteAnd joins two conditions, so three columns need a nested pair. Lookup and update share
// this key, so UpdateAttr addresses the same row that IsAttrExist found.
SqliteAnd attrCondition(const std::string &nodeId, const std::string &app,
                        const std::string &attr) {
    return SqliteAnd(SqliteAnd(SqliteEqual(kNodeIdCol, nodeId), SqliteEqual(kAppCol, app)),
                     SqliteEqual(kAttrCol, attr));
}

// The attribute's row, when there is one; false when the select failed.
bool SelectAttrValue(const std::string &nodeId, const std::string &app, const std::string &attr,
                     SqliteValueList &row) {
    SelectCommand select;
    select.SetTable(NodeAttrSqliteTable());
    select.AddField(kValueCol);
    select.SetCondition(attrCondition(nodeId, app, attr));
    return NodeDBHandler::GetHandler().SelectRecord(select, row);
}

// Decides SetAttr's path: true leads to UpdateAttr, false to InsertAttr. A successful select is
// not enough, since it may have matched nothing; the value column has to be present in the row.
bool IsAttrExist(const std::string &nodeId, const std::string &app, const std::string &attr) {
    if (nodeId.empty() || app.empty()) {
        NODE_ERR(kModNodeDB, "IsAttrExist", "Invalid nodeId[%s]/app[%s]", nodeId.c_str(),
                 app.c_str());
        return false;
    }
    SqliteValueList row;
    if (!SelectAttrValue(nodeId, app, attr, row)) {
        NODE_ERR(kModNodeDB, "IsAttrExist", "Failed to get attr[%s]/app[%s]/nodeId[%s]",
                 attr.c_str(), app.c_str(), nodeId.c_str());
        return false;
    }
    // An empty text is a value too: the row exists.
    return row.HasValue(kValueCol);
}

bool UpdateAttr(const DRNodeAttr &attr) {
    if (!attr.isValid()) {
        NODE_ERR(kModNodeDB, "UpdateAttr", "invalid attr[%s]",
                 JsonExt::toString(attr.toJson()).c_str());
        return false;
    }
    KestDRCore::UpdateCommand update;
    update.SetTable(NodeAttrSqliteTable());
    update.AddFieldValue(kValueCol, attr.value);
    update.SetCondition(attrCondition(attr.node_id, attr.app, attr.attr));
    if (!NodeDBHandler::GetHandler().UpdateRecord(update)) {
        NODE_ERR(kModNodeDB, "UpdateAttr", "Failed to update node");
        return false;
    }
    return true;
}

bool InsertAttr(const DRNodeAttr &attr) {
    if (!attr.isValid()) {
        NODE_ERR(kModNodeDB, "InsertAttr", "Failed to insert invalid attr[%s]",
                 JsonExt::toString(attr.toJson()).c_str());
        return false;
    }
    KestDRCore::InsertCommand insert;
    insert.SetTable(NodeAttrSqliteTable());
    insert.AddFieldValue(kNodeIdCol, attr.node_id);
    insert.AddFieldValue(kAppCol, attr.app);
    insert.AddFieldValue(kAttrCol, attr.attr);
    insert.AddFieldValue(kValueCol, attr.value);
    return NodeDBHandler::GetHandler().InsertRecord(insert);
}

}  // namespace

// Works on the node table alone and covers all of the node's credentials there; its temporary
// credentials stay.
bool DRNodeDB::Delete(const std::string &nodeId) {
    // An empty id gives a condition that matches no row, never the table.
    bool ok = NodeDBHandler::GetHandler().DeleteRecord(SqliteEqual(kNodeIdCol, nodeId),
                                                       NodeCredSqliteTable());
    if (!ok) NODE_ERR(kModNodeDB, "Delete", "Failed to delete record of node [%s]", nodeId.c_str());
    return ok;
}

bool DRNodeDB::List(std::vector<DRNode> &nodes, int type) {
    ListTables(std::string(), nodes, type);
    return true;
}

bool DRNodeDB::ListCred(const std::string &nodeId, std::vector<DRNode> &nodes, int type) {
    if (nodeId.empty()) {
        NODE_ERR(kModNodeDB, "ListCred", "Invalid nodeId [%s]", nodeId.c_str());
        return false;
    }
    ListTables(nodeId, nodes, type);
    return true;
}

// Takes the first node-table credential when the node has several; temporary ones are not
// considered. node receives the requested id even if the lookup then fails, so rely on it only
// after true.
bool DRNodeDB::Get(const std::string &nodeId, DRNode &node) {
    if (!node.setNodeId(nodeId)) {
        NODE_ERR(kModNodeDB, "Get", "Bad node Id[%s]", nodeId.c_str());
        return false;
    }
    if (DRNode::isLocalNodeId(nodeId)) {
        node = DRNode::getLocalNode();
        return true;
    }
    std::vector<DRNode> nodes;
    if (!ListCred(nodeId, nodes, NODE_CRED) || nodes.empty()) return false;
    node = nodes.front();
    return true;
}

// Gives a count, with 0 for an unknown node and -1 for an empty id or a failed lookup in the
// temporary table. The tables are not summed: 2 node rows and 3 temporary ones give 2, and the
// temporary table is asked only when the first count is 0 or -1.
int DRNodeDB::IsNodeIdExist(const std::string &nodeId) {
    if (nodeId.empty()) {
        NODE_ERR(kModNodeDB, "IsNodeIdExist", "Bad nodeId [%s]", nodeId.c_str());
        return -1;
    }
    int count = GetNodeRecordNum(nodeId, NodeCredSqliteTable());
    if (count > 0) return count;
    return GetNodeRecordNum(nodeId, TempCredSqliteTable());
}

bool DRNodeDB::GetCred(const std::string &credId, DRNode &node) {
    if (credId.empty()) {
        NODE_ERR(kModNodeDB, "GetCred", "Invalid credId [%s]", credId.c_str());
        return false;
    }
    // getLocalNode uses one id as both node id and credential id, so the local node id is accepted
    // here as a credential id.
    if (DRNode::isLocalNodeId(credId)) {
        node = DRNode::getLocalNode();
        return true;
    }
    // The qualifier is needed: inside the member, plain GetCred finds DRNodeDB::GetCred, which
    // hides the three-argument helper.
    if (KestDRNode::GetCred(NodeCredSqliteTable(), credId, node)) return true;
    return KestDRNode::GetCred(TempCredSqliteTable(), credId, node);
}

// Updates the node table only, not temporary credentials. Address, protocol and port go into one
// command, so the stored three stay matched.
bool DRNodeDB::SetConn(const std::string &credId, const Conn &conn) {
    if (credId.empty() || !conn.isValid()) {
        NODE_ERR(kModNodeDB, "SetConn", "invalid credId[%s] or conn", credId.c_str());
        return false;
    }
    KestDRCore::UpdateCommand update;
    update.SetTable(NodeCredSqliteTable());
    update.AddFieldValue("addr", conn.addr);
    update.AddFieldValue("protocol", conn.protocol);
    update.AddFieldValue("port", conn.port);
    update.SetCondition(SqliteEqual(kCredIdCol, credId));
    if (!NodeDBHandler::GetHandler().UpdateRecord(update)) {
        NODE_ERR(kModNodeDB, "SetConn", "Failed to update node");
        return false;
    }
    return true;
}

bool DRNodeDB::GetAttr(const std::string &nodeId, const std::string &app, const std::string &attr,
                       std::string &value) {
    if (nodeId.empty() || app.empty()) {
        NODE_ERR(kModNodeDB, "GetAttr", "Invalid nodeId[%s]/app[%s]", nodeId.c_str(), app.c_str());
        return false;
    }
    SqliteValueList row;
    // A select that matches nothing yields no value column, so GetValue turns a missing attribute
    // into the same false as a failed select.
    if (!SelectAttrValue(nodeId, app, attr, row) || !row.GetValue(kValueCol, value)) {
        NODE_ERR(kModNodeDB, "GetAttr", "Failed to get attr[%s]/app[%s]/nodeId[%s]", attr.c_str(),
                 app.c_str(), nodeId.c_str());
        return false;
    }
    return true;
}

// Appends to attrs without clearing it, and finding no attribute still counts as success.
bool DRNodeDB::ListAttr(const std::string &nodeId, const std::string &app,
                        std::vector<DRNodeAttr> &attrs) {
    if (nodeId.empty() || app.empty()) {
        NODE_ERR(kModNodeDB, "ListAttr", "Invalid nodeId[%s]/app[%s]", nodeId.c_str(), app.c_str());
        return false;
    }
    SelectCommand select;
    select.SetTable(NodeAttrSqliteTable());
    select.AddField(kAttrCol);
    select.AddField(kValueCol);
    select.SetCondition(SqliteAnd(SqliteEqual(kNodeIdCol, nodeId), SqliteEqual(kAppCol, app)));
    std::vector<SqliteValueList> rows;
    if (!NodeDBHandler::GetHandler().SelectRecords(select, rows)) return false;
    for (const SqliteValueList &row : rows) {
        // Node id and app are the same for each row, so they are not selected but taken from the
        // arguments.
        DRNodeAttr a(nodeId, app, "", "");
        row.GetValue(kAttrCol, a.attr);
        row.GetValue(kValueCol, a.value);
        attrs.push_back(a);
    }
    return true;
}

bool DRNodeDB::SetAttr(const DRNodeAttr &attr) {
    if (!attr.isValid()) {
        NODE_ERR(kModNodeDB, "SetAttr", "Failed to insert invalid attr[%s]",
                 JsonExt::toString(attr.toJson()).c_str());
        return false;
    }
    if (IsAttrExist(attr.node_id, attr.app, attr.attr)) return UpdateAttr(attr);
    return InsertAttr(attr);
}

bool DRNodeDB::SetAttr(const std::string &nodeId, const std::string &app, const std::string &attr,
                       const std::string &value) {
    return SetAttr(DRNodeAttr(nodeId, app, attr, value));
}

}  // namespace KestDRNode
