// Migration of the share replicas that an older form of the package kept in
// a database of its own ("share_replica_conf") into replica records of the
// engine. The old database is only read.
#pragma once

#include <json/json.h>

#include <string>

#include "kestdrcore/sqlite_command.h"

namespace KestShareReplica {

class ConfSqliteTable : public KestDRCore::SqliteTableHandler {
public:
    ConfSqliteTable();
    ~ConfSqliteTable() override;

    // The old table's column text, exactly as the old package wrote it.
    static std::string CreateTableCmd();
};

class ShareReplicaUpdater {
public:
    // Every row is tried; true only when all of them became records.
    static bool UpdateShareReplica();
    // One row (column name -> value) into one record.
    static bool CreateNewReplica(const Json::Value &row);
};

}  // namespace KestShareReplica

// 0 when every old replica was migrated (or there is no old database), -1
// otherwise.
extern "C" int KESTShareReplicaUpdater();
