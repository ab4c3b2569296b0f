/*
 * Describes the legacy table share_replica_conf, keyed by replica_id and with TEXT in all eight
 * columns, so that the updater's select can read it.
 */
#include "kestsharereplica/replica_updater.h"

namespace KestShareReplica {

ConfSqliteTable::ConfSqliteTable() : SqliteTableHandler("share_replica_conf", CreateTableCmd()) {}

ConfSqliteTable::~ConfSqliteTable() = default;

std::string ConfSqliteTable::CreateTableCmd() {
    return "replica_id TEXT PRIMARY KEY ,plan_status TEXT, direction TEXT, srcshare TEXT, "
           "dstshare TEXT, dstnodeid TEXT, token TEXT, snap_attr TEXT";
}

}  // namespace KestShareReplica
