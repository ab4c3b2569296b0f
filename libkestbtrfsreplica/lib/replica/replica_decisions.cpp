/*
 * Turns values the callers have already gathered into decisions; no function here opens a file,
 * calls a peer or stores a record. For an incremental send, the list from commonSnapshots goes to
 * chooseParentAndClones, which relies on its order. Transfer results run through
 * mapTransferResult, also when they arrive as a worker's wait status or are tested for an abnormal
 * end.
 */
#include "replica/replica_decisions.h"

#include <sys/wait.h>

#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/replica_conf.h"

namespace KestBtrfsReplica {
namespace ReplicaDecisions {

using namespace ERR;

// 7145 is still legacy, 7146 is not. 0 is legacy too, so callers have to sort out an unknown
// version first.
bool isLegacyBuild(unsigned int build) { return build <= kLastLegacyBuild; }

namespace {

bool textAt(const Json::Value &list, const char *key, Json::ArrayIndex i, std::string &out) {
    const Json::Value &array = list[key];
    if (!array.isArray() || i >= array.size() || !array[i].isString()) return false;
    out = array[i].asString();
    return true;
}

// Giving 0 for a listing that is no object keeps the loops from calling textAt on it, whose
// list[key] needs an object.
Json::ArrayIndex namesIn(const Json::Value &listing) {
    if (!listing.isObject() || !listing["snapshots"].isArray()) return 0;
    return listing["snapshots"].size();
}

}  // namespace

std::vector<std::string> commonSnapshots(const Json::Value &peer, const Json::Value &local) {
    std::vector<std::string> common;
    const Json::ArrayIndex peerCount = namesIn(peer), localCount = namesIn(local);
    for (Json::ArrayIndex p = 0; p < peerCount; ++p) {
        std::string name, ruuid;
        if (!textAt(peer, "snapshots", p, name) || !textAt(peer, "ruuid", p, ruuid)) continue;
        for (Json::ArrayIndex l = 0; l < localCount; ++l) {
            std::string localName, localRuuid;
            // Both name and ruuid must match: peer s1/A, s2/B, s3/C against local s2/B, s3/X gives
            // only s2.
            if (textAt(local, "snapshots", l, localName) && localName == name &&
                textAt(local, "ruuid", l, localRuuid) && localRuuid == ruuid)
                common.push_back(name);
        }
    }
    return common;
}

void chooseParentAndClones(const std::vector<std::string> &common, std::string &parent,
                           std::vector<std::string> &clones) {
    if (common.empty()) return;
    parent = common.back();
    size_t added = 0;
    // s1 to s8 give parent s8 and clones s7, s6, s5, s4, s3. The parent's name is skipped wherever
    // it turns up, and the limit counts only what this call appends.
    for (auto it = common.rbegin(); it != common.rend() && added < kMaxCloneSources; ++it) {
        if (*it == parent) continue;
        clones.push_back(*it);
        ++added;
    }
}

// The source of a number matters: 21 is ERR_REPLICA_SEND_FAILED for Send and Import, but
// ERR_REMOTE_VOLUME_NO_SPACE for Export and Status. Status hands back 250 and unlisted numbers
// unchanged.
int mapTransferResult(TransferKind kind, int result) {
    switch (result) {
        case 0:
            return 0;
        case 5:
        case 33:
        case 36:
        case 37:
            return kind == TransferKind::Send || kind == TransferKind::Status
                       ? ERR_NETWORK_FAILURE
                       : ERR_REPLICA_SEND_FAILED;
        case 21:
            return kind == TransferKind::Send || kind == TransferKind::Import
                       ? ERR_REPLICA_SEND_FAILED
                       : ERR_REMOTE_VOLUME_NO_SPACE;
        case 35:
            return ERR_REMOTE_VOLUME_NO_SPACE;
        case 250:
            return kind == TransferKind::Status ? result : ERR_REPLICA_SYNC_STOPPED;
        default:
            return kind == TransferKind::Status ? result : ERR_REPLICA_SEND_FAILED;
    }
}

bool isAbnormalEnd(TransferKind kind, int result) {
    return kind != TransferKind::Status &&
           mapTransferResult(kind, result) == ERR_REPLICA_SEND_FAILED;
}

int mapWorkerStatus(TransferKind kind, int waitStatus) {
    // The exit status must be taken out first: on Linux an exit with 5 arrives here as 1280, which
    // matches no case.
    if (WIFEXITED(waitStatus)) return mapTransferResult(kind, WEXITSTATUS(waitStatus));
    return ERR_REPLICA_SEND_FAILED;
}

int senderFailureCode(int senderCode) {
    return senderCode == 500 ? ERR_SERVER_CONNECT : ERR_UNKNOWN;
}

Reconciliation reconcile(int direction, int planStatus, const std::string &dstPath,
                         int peerDirection, const std::string &peerSrcPath,
                         TransferState transfer) {
    // The path and the plan status are settled independently, except that BindFailed returns a
    // fresh result and so drops a path change. While a transfer is marked, only its state counts;
    // directions are compared once none is. Two units with the same non-local direction are in
    // conflict, and a conflict or remote-delete mark goes back to normal when they differ.
    Reconciliation out;
    if (direction != REPLICA_DIRECTION_LOCAL && !peerSrcPath.empty() && peerSrcPath != dstPath)
        out.dstPath = peerSrcPath;
    const int transferring = REPLICA_PLAN_SYNC | REPLICA_PLAN_EXPORT | REPLICA_PLAN_IMPORT;
    if (planStatus & transferring) {
        switch (transfer) {
            case TransferState::BindFailed:
                return Reconciliation{ERR_UNKNOWN, 0, ""};
            case TransferState::NoToken:
            case TransferState::NoStatusFile:
            case TransferState::NotRunning:
                out.planStatus = REPLICA_PLAN_NORMAL;
                break;
            case TransferState::Running:
            case TransferState::Unreadable:
                break;
        }
    } else if (direction == peerDirection && direction != REPLICA_DIRECTION_LOCAL) {
        out.planStatus = REPLICA_PLAN_CONFLICT;
    } else if (planStatus & (REPLICA_PLAN_CONFLICT | REPLICA_PLAN_REMOTE_DELETE)) {
        out.planStatus = REPLICA_PLAN_NORMAL;
    }
    return out;
}

}  // namespace ReplicaDecisions
}  // namespace KestBtrfsReplica
