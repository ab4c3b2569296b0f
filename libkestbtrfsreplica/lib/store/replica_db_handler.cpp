#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestbtrfsreplica/replica_conf_db.h"
#include "state/engine_log.h"
#include "state/state_dir.h"

namespace KestBtrfsReplica {

const char *const ReplicaDBHandler::DB_DIR = "/var/packages/Tidewell/etc";
const char *const ReplicaDBHandler::DB_PATH = "/var/packages/Tidewell/etc/snap_replica.db";

namespace {

// The records name every replica's paths and peers: readable by root only.
const mode_t kDBMode = 0600;

// The database file exists with its owner's rights alone, also when an
// earlier build made it readable by anyone; a failure is only logged.
void makePrivate(const char *path) {
    const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kDBMode);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 ||
        ((st.st_mode & 0777) != kDBMode && fchmod(fd, kDBMode) != 0))
        ENGINE_LOG(LOG_ERR, "Failed to make %s private, err:(%s)", path, strerror(errno));
    if (fd >= 0) close(fd);
}

// Makes sure the database's directory exists; a failure is only logged, and
// the open that follows then fails.
const char *CheckDB() {
    if (!makeStateDirectory(ReplicaDBHandler::DB_DIR)) {
        ENGINE_LOG(LOG_ERR, "Faild to mkdir %s, err:(%s).[0x%04X %s:%d]", ReplicaDBHandler::DB_DIR,
                   strerror(errno), ENGINE_CORE_ERR);
    } else {
        makePrivate(ReplicaDBHandler::DB_PATH);
    }
    return ReplicaDBHandler::DB_PATH;
}

}  // namespace

ReplicaDBHandler::ReplicaDBHandler() : SqliteDB(CheckDB(), 20, "kestdrcore_db_info") {}

ReplicaDBHandler::~ReplicaDBHandler() {}

ReplicaDBHandler ReplicaDBHandler::GetHandler() { return ReplicaDBHandler(); }

}  // namespace KestBtrfsReplica
