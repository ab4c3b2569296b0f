#include <errno.h>
#include <string.h>

#include "kestbtrfsreplica/replica_conf_db.h"
#include "state/engine_log.h"
#include "state/state_dir.h"

namespace KestBtrfsReplica {

const char *const ReplicaDBHandler::DB_DIR = "/var/packages/Tidewell/etc";
const char *const ReplicaDBHandler::DB_PATH = "/var/packages/Tidewell/etc/snap_replica.db";

namespace {

// Makes sure the database's directory exists; a failure is only logged, and
// the open that follows then fails.
const char *CheckDB() {
    if (!makeStateDirectory(ReplicaDBHandler::DB_DIR)) {
        ENGINE_LOG(LOG_ERR, "Faild to mkdir %s, err:(%s).[0x%04X %s:%d]", ReplicaDBHandler::DB_DIR,
                   strerror(errno), ENGINE_CORE_ERR);
    }
    return ReplicaDBHandler::DB_PATH;
}

}  // namespace

ReplicaDBHandler::ReplicaDBHandler() : SqliteDB(CheckDB(), 20, "kestdrcore_db_info") {}

ReplicaDBHandler::~ReplicaDBHandler() {}

ReplicaDBHandler ReplicaDBHandler::GetHandler() { return ReplicaDBHandler(); }

}  // namespace KestBtrfsReplica
