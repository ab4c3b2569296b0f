/*
 * Carries a change of a shared folder's settings into the replica records that use the share. The
 * new name and the old and new values come from the command line, the records from ListRecords,
 * and each matching record gets its own ShareReplica to apply the update. A failed update goes to
 * the system log and the walk goes on.
 */
#include <syslog.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "kestbtrfsreplica/replica_conf.h"
#include "kestcore/error.h"
#include "kestsharereplica/commands.h"
#include "kestsharereplica/replica.h"

namespace KestShareReplicaTool {

using KestShareReplica::ShareReplica;

namespace {

const char kSource[] = "kestsharereplica.cpp";

}  // namespace

int ShareSetHook(const std::string &share, int argc, char **argv) {
    // The hook's caller gives every value as a word of its own.
    if (argc < 6) {
        fputs("Too few arguments\n", stdout);
        return -1;
    }
    const std::string newName = argv[3], oldValue = argv[4], newValue = argv[5];
    // Equal values mean nothing changed, so the records are not even read.
    if (oldValue == newValue) return 0;
    std::vector<KestBtrfsReplica::ReplicaConf> records;
    const int ret = ShareReplica().ListRecords(records);
    if (ret != 0) {
        std::cout << "Failed to list replication configure, errno(" << ret << ")" << std::endl;
        return ret;
    }
    // One replica that cannot follow must not keep the others from it.
    for (const KestBtrfsReplica::ReplicaConf &record : records) {
        ShareReplica replica(record);
        const std::string &id = record.getID();
        // The last argument of UpdateShare picks the side: true for the source share here, false
        // for the destination below.
        if (replica.getSrcShare() == share &&
            replica.UpdateShare(newName, oldValue, newValue, true) != 0) {
            syslog(LOG_ERR,
                   "%s:%d [ShareReplica share_set hook] Failed to update srcshare info for replica "
                   "[%s][0x%04X %s:%d]",
                   kSource, __LINE__, id.c_str(), WLIBCErrGet(), WLIBCErrorGetFile(),
                   WLIBCErrorGetLine());
        }
        // Not an else branch: a local replica has both shares on this unit, so either side may
        // need the update.
        if (replica.getConf().isLocalDirection() && replica.getDstShare() == share &&
            replica.UpdateShare(newName, oldValue, newValue, false) != 0) {
            syslog(LOG_ERR,
                   "%s:%d [ShareReplica share_set hook] Failed to update dstshare info for the "
                   "local replica [%s][0x%04X %s:%d]",
                   kSource, __LINE__, id.c_str(), WLIBCErrGet(), WLIBCErrorGetFile(),
                   WLIBCErrorGetLine());
        }
    }
    // Reached even when updates failed; after the argument check, only a failed ListRecords gives
    // a nonzero result.
    return 0;
}

}  // namespace KestShareReplicaTool
