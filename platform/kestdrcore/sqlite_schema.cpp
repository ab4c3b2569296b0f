#include "sqlite_schema.h"

namespace KestDRCore {

namespace {

const char *const kCredColumns =
    "(addr TEXT, protocol TEXT, port INTEGER, cred_id TEXT UNIQUE, node_id TEXT, session TEXT, "
    "peer_key TEXT)";

}  // namespace

bool SqliteSchemaFor(const std::string &path, SqliteSchema &schema) {
    if (path == "/var/packages/Tidewell/etc/snap_replica.db") {
        // plan_status and direction come back as integers; every other column
        // keeps its text as written (a 64-bit size stays exact as text). It
        // names every replica's paths and peers: readable by its owner only.
        schema.mode = 0600;
        schema.createStatements = {
            "CREATE TABLE IF NOT EXISTS snap_replica_conf (replica_id TEXT PRIMARY KEY NOT NULL, "
            "plan_status INTEGER, direction INTEGER, src_path TEXT, dst_path TEXT, "
            "dstnodeid TEXT, token TEXT, additional TEXT)",
            "CREATE TABLE IF NOT EXISTS size_calculate (id TEXT PRIMARY KEY NOT NULL, time TEXT, "
            "total_size TEXT, is_process TEXT, pid TEXT, errcode INTEGER)",
        };
        return true;
    }
    if (path == "/usr/kest/etc/kestdr/node.db") {
        // Holds login sessions of peers: readable by its owner only.
        schema.mode = 0600;
        schema.createStatements = {
            std::string("CREATE TABLE IF NOT EXISTS node_cred ") + kCredColumns,
            std::string("CREATE TABLE IF NOT EXISTS temp_cred ") + kCredColumns,
            "CREATE TABLE IF NOT EXISTS node_attr (node_id TEXT, app TEXT, attr TEXT, "
            "value TEXT, UNIQUE (node_id, app, attr))",
        };
        // The public key each credential is bound to.
        schema.addedColumns = {{"node_cred", "peer_key", "TEXT"},
                               {"temp_cred", "peer_key", "TEXT"}};
        return true;
    }
    if (path == "/usr/kest/etc/share_replica/share_replica.db") {
        schema.readOnly = true;
        return true;
    }
    return false;
}

}  // namespace KestDRCore
