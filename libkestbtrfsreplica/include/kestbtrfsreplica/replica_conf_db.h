// The replica database "/var/packages/Tidewell/etc/snap_replica.db": the
// handle that opens it, the descriptors of its two tables, and the access
// class of the replica table, which exchanges rows as record JSON objects.
#pragma once

#include <json/json.h>
#include <kestdrcore/sqlite_command.h>
#include <kestdrcore/sqlite_db.h>

#include <string>

namespace KestBtrfsReplica {

// Which fields of a record an update writes.
typedef enum {
    UPDATE_SRC_PATH = 2,
    UPDATE_DST_PATH = 4,
    UPDATE_TOKEN = 8,
    UPDATE_DST_NODEID = 16,
    UPDATE_DIRECTION = 32,
    UPDATE_PLAN_STATUS = 64,
    UPDATE_ADDITIONAL = 128,
    UPDATE_ALL = 254,
} ReplicaConfUpdateFlag;

// A new connection to the replica database for one statement.
class ReplicaDBHandler : public KestDRCore::SqliteDB {
public:
    static const char *const DB_DIR;
    static const char *const DB_PATH;

    ReplicaDBHandler();
    ReplicaDBHandler(ReplicaDBHandler &&other) noexcept = default;
    virtual ~ReplicaDBHandler();

    static ReplicaDBHandler GetHandler();
};

class ReplicaConfSqliteTable : public KestDRCore::SqliteTableHandler {
public:
    ReplicaConfSqliteTable() : SqliteTableHandler("snap_replica_conf", "") {}
    virtual ~ReplicaConfSqliteTable() {}
};

class SizeCalculateSqliteTable : public KestDRCore::SqliteTableHandler {
public:
    SizeCalculateSqliteTable() : SqliteTableHandler("size_calculate", "") {}
    virtual ~SizeCalculateSqliteTable() {}
};

// Record JSON: "replica_id", "plan_status", "direction", "src_path",
// "dst_path", "dstnodeid", "token", "additional". Statements other than
// Delete are tried up to five times, 200 ms apart.
class ReplicaConfDB {
public:
    ReplicaConfDB() = default;

    bool Insert(const std::string &replicaId, const Json::Value &record);
    bool Update(const std::string &replicaId, const Json::Value &record,
                const ReplicaConfUpdateFlag &flags);
    // False with the core error 0x2000 when no row has the id.
    bool Get(const std::string &replicaId, Json::Value &record) const;
    bool List(Json::Value &records) const;
    // Appends the id of every row to ids.
    bool ListID(Json::Value &ids) const;
    bool HasRecord(const std::string &replicaId) const;
    bool Delete(const std::string &replicaId);

private:
    ReplicaConfSqliteTable _table;
};

}  // namespace KestBtrfsReplica
