// A replica's transfer as its worker leaves it on disk, for tests of the
// progress that the replica types report: the token in the record, the
// token's status file, and the plan-info file's mark that the worker
// recorded its end without error.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/replica_plan_info.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/utils.h"

namespace TidewellTest {

class TransferOnDisk {
public:
    TransferOnDisk(const std::string &replicaId, const std::string &token)
        : id_(replicaId), token_(token) {}

    // Binds the token to the record and writes a status file with these sizes.
    bool start(uint64_t synced, uint64_t total) {
        KestBtrfsReplica::ReplicaConf conf;
        if (KestBtrfsReplica::ReplicaConf::Get(id_, conf) != 0) return false;
        conf.setToken(token_);
        if (conf.Update(KestBtrfsReplica::UPDATE_TOKEN) != 0) return false;
        if (!KestBtrfsReplica::Utils::initSendStatus(token_)) return false;
        status_.reset(new KestBtrfsReplica::SyncStatus(token_));
        KestBtrfsReplica::ReplicaPlanInfo planInfo(id_);
        return status_->setTotalSize(total) && status_->setSyncedSize(synced) &&
               planInfo.SetKeyValue("is_sync_started", "false") &&
               planInfo.SetKeyValue("sync_err", "0");
    }

    // The engine state and transfer error of the status file. Waits out the
    // second for which a process keeps its last read of the plan-info file.
    bool setState(int state, int transferErr) {
        if (!status_ || !status_->setStatus(state, transferErr)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        return true;
    }

private:
    std::string id_;
    std::string token_;
    std::unique_ptr<KestBtrfsReplica::SyncStatus> status_;
};

}  // namespace TidewellTest
