/*
 * Sets up the SqliteDB base with the node database's fixed path, and builds the JSON form of an
 * attribute that dr_node_db.cpp logs when it refuses one.
 */
#include "kestdrnode/node_db.h"

namespace KestDRNode {

const char *const NodeDBHandler::DB_PATH = "/usr/kest/etc/kestdr/node.db";

namespace {

const int kBusyTenths = 20;
const char *const kInfoTable = "kestdrcore_db_info";

}  // namespace

NodeDBHandler::NodeDBHandler() : SqliteDB(DB_PATH, kBusyTenths, kInfoTable) {}

Json::Value DRNodeAttr::toJson() const {
    Json::Value json(Json::objectValue);
    json["node_id"] = node_id;
    json["app"] = app;
    json["attr"] = attr;
    json["value"] = value;
    return json;
}

}  // namespace KestDRNode
