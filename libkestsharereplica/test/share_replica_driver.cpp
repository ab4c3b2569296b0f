// Runs share replica operations inside a unit for the two-unit tests and
// prints one JSON line with the outcome.
//   share_replica_driver record ID SRCPATH DSTPATH NODE DIRECTION SRCSHARE DSTSHARE
//   share_replica_driver list ID local|remote
//   share_replica_driver parent ID
//   share_replica_driver lock ID         (locks S2 and S1 here, S1 on the peer, and unlocks)
//   share_replica_driver pre ID          (the peer's pre-receive action)
//   share_replica_driver remote-lock ID  (the peer's receive lock of S1, without a replica hook)
//   share_replica_driver validate ID PEERSRC  (the pair check against a peer record naming PEERSRC)
#include <cstdio>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kestbtrfsreplica/replica_conf_updater.h"
#include "kestsharereplica/replica.h"
#include "kestsharereplica/utils.h"

namespace {

Json::Value names(const std::vector<std::string> &list) {
    Json::Value out(Json::arrayValue);
    for (const std::string &n : list) out.append(n);
    return out;
}

int print(const Json::Value &v) {
    printf("%s\n", JsonExt::toString(v).c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    Json::Value out(Json::objectValue);
    if (a.size() == 8 && a[0] == "record") {
        Json::Value additional(Json::objectValue);
        additional["srcshare"] = a[6];
        additional["dstshare"] = a[7];
        out["result"] = KestBtrfsReplica::ReplicaConfUpdater(a[1], a[2], a[3], a[4], "",
                                                             std::stoi(a[5]), additional)
                                .doUpdate()
                            ? 0
                            : 1;
        return print(out);
    }
    if (a.size() == 3 && a[0] == "list") {
        KestShareReplica::ShareReplica replica(a[1]);
        std::vector<std::string> list;
        out["result"] = replica.ListSnaps(list, a[2] == "remote");
        out["names"] = names(list);
        return print(out);
    }
    if (a.size() == 2 && a[0] == "parent") {
        KestShareReplica::ShareReplica replica(a[1]);
        std::string parent;
        std::vector<std::string> clones;
        out["result"] = replica.FindParentAndCloneSrcSnap(parent, clones);
        out["parent"] = parent;
        out["clones"] = names(clones);
        return print(out);
    }
    if (a.size() == 2 && a[0] == "lock") {
        KestShareReplica::ShareReplica replica(a[1]);
        out["result"] = replica.LockSyncSnap({"S2", "S1"}, {"S1"});
        out["unlock"] = replica.UnlockSyncSnap({"S2", "S1"}, {"S1"});
        return print(out);
    }
    if (a.size() == 2 && a[0] == "pre") {
        KestShareReplica::ShareReplica replica(a[1]);
        out["result"] = replica.askRecvPreAction();
        return print(out);
    }
    if (a.size() == 2 && a[0] == "remote-lock") {
        out["result"] = KestShareReplica::Utils::lockRemoteSnaps(a[1], {"S1"});
        return print(out);
    }
    if (a.size() == 3 && a[0] == "validate") {
        KestShareReplica::ShareReplica replica(a[1]);
        KestBtrfsReplica::ReplicaConf peer;
        Json::Value additional(Json::objectValue);
        additional["srcshare"] = a[2];
        peer.setAdditional(additional);
        out["result"] = replica.validateReplica(replica.getConf(), peer);
        out["dstshare"] = KestShareReplica::ShareReplica(a[1]).getDstShare();
        return print(out);
    }
    fprintf(stderr,
            "usage: share_replica_driver record|list|parent|lock|pre|remote-lock|validate ...\n");
    return 2;
}
