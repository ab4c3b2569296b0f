/*
 * Ends transfers whose worker is gone. settle first has failWhenWorkerGone mark the token's status
 * as failed, and just when that succeeds goes on to release an import's receive token and return
 * the replica record to normal.
 */
#include "replica/dead_transfer.h"

#include <syslog.h>

#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/utils.h"
#include "state/engine_log.h"

namespace KestBtrfsReplica {
namespace DeadTransfer {

bool failWhenWorkerGone(const std::string &token) {
    if (!Utils::isUUIDText(token)) return false;
    SyncStatus status;
    if (!SyncStatus::initSyncStatus(status, token)) return false;
    if (!status.failWhenWriterGone(ERR::ERR_REPLICA_SEND_FAILED)) return false;
    ENGINE_LOG(LOG_ERR, "The transfer process of token (%s) ended without a final state",
               tokenForLog(token).c_str());
    return true;
}

void releaseImportToken(const std::string &token) {
    Json::Value entry;
    if (!RecvToken::getRecvTokenAttr(token, entry) || !entry.isObject() || entry.empty()) return;
    // The directory goes first: if its removal fails, the token's entry is left in place.
    if (!RecvToken::removeReceiveTmpDir(token) || !RecvToken::removeRecvTokenAttr(token))
        ENGINE_LOG(LOG_ERR, "Failed to release the receive token (%s) of an ended import",
                   tokenForLog(token).c_str());
}

bool settle(ReplicaConf &conf) {
    if (!conf.isValid() || !failWhenWorkerGone(conf.getToken())) return false;
    // Read before setNormal, since the status tells whether this was an import. The flags are
    // tested as bits, so a record without a transfer bit is not rewritten.
    const int planStatus = conf.getPlanStatus();
    if (planStatus & REPLICA_PLAN_IMPORT) releaseImportToken(conf.getToken());
    if (planStatus & (REPLICA_PLAN_SYNC | REPLICA_PLAN_EXPORT | REPLICA_PLAN_IMPORT)) {
        conf.setNormal();
        const int ret = conf.Update(UPDATE_PLAN_STATUS);
        if (ret != ERR::ERR_SUCCESS)
            ENGINE_LOG(LOG_ERR, "Failed to update config. err(%d) replicaID:(%s)", ret,
                       conf.getID().c_str());
    }
    // True even when the update failed, because the status was already marked failed.
    return true;
}

}  // namespace DeadTransfer
}  // namespace KestBtrfsReplica
