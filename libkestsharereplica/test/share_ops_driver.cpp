// Runs the share replica operations inside a unit for the tests, until the
// share tool exists, and prints one JSON line with the outcome ("result").
//   share_ops_driver create SRC DST VOLPATH NODE       | create-local SRC DST VOLPATH
//   share_ops_driver show ID                           (record, shares, share status)
//   share_ops_driver send ID HOST SNAP [ssl|plain [META]] | send-local ID SNAP [META]
//   share_ops_driver progress ID | stop ID | pause ID
//   share_ops_driver promote ID | demote ID | delete ID 0|1
//   share_ops_driver promote-local ID SHARE | demote-local ID SHARE | delete-local ID
//   share_ops_driver update-share ID SHARE OLD NEW src|dst
//   share_ops_driver plan-status ID STATUS
#include <cstdio>
#include <string>
#include <vector>

#include "json_ext.h"
#include "kestbtrfsreplica/replica_conf_updater.h"
#include "kestsharereplica/replica.h"

namespace {

using KestShareReplica::ShareReplica;
using Args = std::vector<std::string>;

int print(const Json::Value &v) {
    printf("%s\n", JsonExt::toString(v).c_str());
    return 0;
}

Json::Value metaOf(const Args &a, size_t index) {
    Json::Value meta(Json::objectValue);
    if (a.size() > index && !JsonExt::fromString(a[index], meta)) meta = Json::Value();
    return meta;
}

bool replicaCommand(const Args &a, Json::Value &out) {
    ShareReplica replica(a[1]);
    std::string message;
    const std::string &c = a[0];
    if (c == "show" && a.size() == 2) {
        out["result"] = 0;
        out["conf"] = replica.getConf().toJson();
        out["srcshare"] = replica.getSrcShare();
        out["dstshare"] = replica.getDstShare();
        out["share_status"] = replica.getShareStatus();
    } else if (c == "send" && a.size() >= 4) {
        std::vector<std::string> options;
        if (a.size() > 4 && a[4] == "ssl") options.push_back("ssl");
        out["result"] = replica.Send(a[2], 5566, a[3], metaOf(a, 5), options);
    } else if (c == "send-local" && a.size() >= 3) {
        out["result"] = replica.SendLocal(a[2], metaOf(a, 3), {});
    } else if (c == "progress" && a.size() == 2) {
        KestShareReplica::ShareReplicaSyncState state =
            KestShareReplica::SHARE_REPLICA_SYNC_STANDBY;
        uint64_t synced = 0, total = 0;
        int error = 0;
        out["result"] = replica.GetSyncProgress(state, synced, total, error);
        out["state"] = static_cast<int>(state);
        out["synced"] = Json::UInt64(synced);
        out["total"] = Json::UInt64(total);
        out["error"] = error;
    } else if (c == "stop" && a.size() == 2) {
        out["result"] = replica.StopSync();
    } else if (c == "pause" && a.size() == 2) {
        out["result"] = replica.PauseSync();
    } else if (c == "promote" && a.size() == 2) {
        out["result"] = replica.Promote(message);
    } else if (c == "demote" && a.size() == 2) {
        out["result"] = replica.Demote(message);
    } else if (c == "delete" && a.size() == 3) {
        out["result"] = replica.Delete(a[2] == "1");
    } else if (c == "promote-local" && a.size() == 3) {
        out["result"] = replica.PromoteLocal(a[2], message);
    } else if (c == "demote-local" && a.size() == 3) {
        out["result"] = replica.DemoteLocal(a[2], message);
    } else if (c == "delete-local" && a.size() == 2) {
        out["result"] = replica.DeleteLocal();
    } else if (c == "update-share" && a.size() == 6) {
        out["result"] = replica.UpdateShare(a[2], a[3], a[4], a[5] == "src");
    } else if (c == "plan-status" && a.size() == 3) {
        out["result"] =
            KestBtrfsReplica::ReplicaConfUpdater::updatePlanStatus(a[1], std::stoi(a[2])) ? 0 : 1;
    } else {
        return false;
    }
    if (!message.empty()) out["message"] = message;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const Args a(argv + 1, argv + argc);
    Json::Value out(Json::objectValue);
    std::string id;
    if (a.size() == 5 && a[0] == "create") {
        out["result"] = ShareReplica::Create(a[1], a[2], a[3], a[4], id, false);
        out["replica_id"] = id;
        return print(out);
    }
    if (a.size() == 4 && a[0] == "create-local") {
        out["result"] = ShareReplica::CreateLocalReplica(a[1], a[2], a[3], id);
        out["replica_id"] = id;
        return print(out);
    }
    if (a.size() >= 2 && replicaCommand(a, out)) return print(out);
    fprintf(stderr, "usage: see the head of share_ops_driver.cpp\n");
    return 2;
}
