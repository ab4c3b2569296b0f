// The replica engine's decisions, kept apart from the stores, the peer and
// btrfs so that each can be checked as a table: which snapshots both sides
// hold and which of them an incremental send builds on, how a transfer's
// result becomes an engine code, how a peer call's failure is reported, and
// how a record is brought in line with the peer's copy.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace KestBtrfsReplica {
namespace ReplicaDecisions {

// Peers up to this build are asked through the share replica API.
constexpr unsigned int kLastLegacyBuild = 7145;
// At most this many clone sources go with a parent.
constexpr size_t kMaxCloneSources = 5;

bool isLegacyBuild(unsigned int build);

// The names of the peer's listing that this side lists under the same name
// with the same "ruuid", in the peer's order. Listings are {"snapshots":
// [names], "ruuid": [ids]}; an entry that is not text on either side is no
// common snapshot.
std::vector<std::string> commonSnapshots(const Json::Value &peer, const Json::Value &local);

// Parent = the last common snapshot; clone sources = up to five others before
// it, nearest first (clones appended to). An empty list changes nothing.
void chooseParentAndClones(const std::vector<std::string> &common, std::string &parent,
                           std::vector<std::string> &clones);

// Where a transfer result came from.
enum class TransferKind { Send, Export, Import, Status };
// The engine code of a transfer result.
int mapTransferResult(TransferKind kind, int result);
// Whether mapping the result gave the generic "send failed" code (logged as an
// abnormal end of the sending process).
bool isAbnormalEnd(TransferKind kind, int result);

// The engine code of a worker's wait status: its exit status mapped as kind
// says; a worker killed by a signal never finished its work (1059).
int mapWorkerStatus(TransferKind kind, int waitStatus);

// The engine code when a node sender could not deliver a request.
int senderFailureCode(int senderCode);

// What the transfer status file of the record's token says.
enum class TransferState {
    NoToken,       // the record holds no token
    NoStatusFile,  // its status file does not exist
    BindFailed,    // the status file cannot be opened
    Unreadable,    // its state cannot be read
    Running,       // state 1
    NotRunning,    // any other state
};

struct Reconciliation {
    int result = 0;       // 0, or the code to return without storing
    int planStatus = 0;   // the plan status to store (0: unchanged)
    std::string dstPath;  // the destination path to store ("" unchanged)
};

// Brings the record (direction, plan status, destination path) in line with
// the peer's copy (its direction and source path).
Reconciliation reconcile(int direction, int planStatus, const std::string &dstPath,
                         int peerDirection, const std::string &peerSrcPath, TransferState transfer);

}  // namespace ReplicaDecisions
}  // namespace KestBtrfsReplica
