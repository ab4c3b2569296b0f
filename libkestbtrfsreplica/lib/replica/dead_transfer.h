// A transfer whose worker died without writing its end (SIGKILL, a crash)
// would read as running for ever and keep its replica busy. The status file
// records the worker's pid; once that pid no longer names the process that
// wrote it, the transfer is over and is ended as its worker would have
// ended it after a failure.
#pragma once

#include <string>

#include "kestbtrfsreplica/replica_conf.h"

namespace KestBtrfsReplica {
namespace DeadTransfer {

// When the token's transfer was left running by a worker that is gone, its
// status now reads failed with the engine's code for a worker that did not
// finish (1059). True when this call found it so.
bool failWhenWorkerGone(const std::string &token);

// What an import's own stop gives up: the receive token it held, and what
// it left in that token's receive directory.
void releaseImportToken(const std::string &token);

// The record's transfer, when its worker is gone: failed as above, an
// import's token released, and the record, still marked as transferring,
// back to normal. True when it found such a transfer.
bool settle(ReplicaConf &conf);

}  // namespace DeadTransfer
}  // namespace KestBtrfsReplica
