// Drives volume replicas inside a unit for the tests on the host (no tool of
// the package links the library). Each command prints one JSON line.
//
//   create SRCVOLUME DSTVOLUME NODE        {"result", "replica_id"}
//   send ID HOST PORT SNAP META [ssl]      {"result"}
//   progress ID                            {"result", "state", "synced", "total", "error"}
//   wait ID STATE SECONDS                  polls progress until STATE or the time is up;
//                                          "seen": the states (or failing results) on the way
//   stop ID | pause ID                     {"result"}
//   promote ID | demote ID                 {"result", "message"}
//   delete ID [--data]                     {"result"}
//   export ID FILE META SNAP...            {"result"}
//   import ID FILE                         {"result", "names"}
//   show ID                                the record, the volume status and the volumes
//   list                                   the ids of the volume replicas
//   list-snaps ID local|remote             {"result", "names"}
//   lock VOLUME SNAP [OWNER]               takes one lock by hand: {"count"}
//   lock-count VOLUME SNAP [OWNER]         {"count"}
//   meta VOLUME SNAP                       the stored metadata section
//   attrs VOLUME SNAP                      the snapshot's attributes
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "json_ext.h"
#include "kest_volume_snapshot.h"
#include "kestvolumereplica/replica.h"
#include "kestvolumereplica/utils.h"

using KestVolumeReplica::VolumeReplica;

namespace {

int print(const Json::Value &value) {
    std::cout << JsonExt::toString(value) << std::endl;
    return 0;
}

Json::Value result(int code) {
    Json::Value out(Json::objectValue);
    out["result"] = code;
    return out;
}

Json::Value progress(VolumeReplica &replica) {
    KestVolumeReplica::VolumeReplicaSyncState state =
        KestVolumeReplica::VOLUME_REPLICA_SYNC_STANDBY;
    uint64_t synced = 0, total = 0;
    int error = 0;
    Json::Value out = result(replica.GetSyncProgress(state, synced, total, error));
    out["state"] = static_cast<int>(state);
    out["synced"] = static_cast<Json::UInt64>(synced);
    out["total"] = static_cast<Json::UInt64>(total);
    out["error"] = error;
    return out;
}

Json::Value strings(const std::vector<std::string> &list) {
    Json::Value out(Json::arrayValue);
    for (const std::string &s : list) out.append(s);
    return out;
}

int run(const std::vector<std::string> &a) {
    const std::string &cmd = a[0];
    if (cmd == "create" && a.size() == 4) {
        std::string id;
        Json::Value out = result(VolumeReplica::Create(a[1], a[2], a[3], id));
        out["replica_id"] = id;
        return print(out);
    }
    if (cmd == "list" && a.size() == 1) {
        std::vector<std::string> ids;
        Json::Value out = result(VolumeReplica().List(ids));
        out["ids"] = strings(ids);
        return print(out);
    }
    if ((cmd == "lock" || cmd == "lock-count") && a.size() >= 3) {
        const char *owner = a.size() > 3 ? a[3].c_str() : "volume_replica";
        if (cmd == "lock" && KESTVolumeSnapSysLockIncrement(a[1].c_str(), a[2].c_str(), owner) < 0)
            return 1;
        Json::Value out(Json::objectValue);
        out["count"] = KESTVolumeSnapSysLockCount(a[1].c_str(), a[2].c_str(), owner);
        return print(out);
    }
    if ((cmd == "meta" || cmd == "attrs") && a.size() == 3) {
        WLIBSZHASH *hash = WLIBCSzHashAlloc(1024);
        Json::Value out(Json::objectValue);
        const int ret = cmd == "meta"
                            ? KESTVolumeSnapMetaSectionGet(a[1].c_str(), a[2].c_str(), &hash)
                            : KESTVolumeSnapAttrList(a[1].c_str(), a[2].c_str(), &hash);
        if (ret >= 0) KestVolumeReplica::Utils::hashToJson(hash, out);
        WLIBCSzHashFree(hash);
        return print(out);
    }
    if (a.size() < 2) return 2;
    VolumeReplica replica(a[1]);
    if (cmd == "send" && a.size() >= 6) {
        Json::Value meta;
        if (!JsonExt::fromString(a[5], meta)) return 2;
        std::vector<std::string> options(a.begin() + 6, a.end());
        return print(result(replica.Send(a[2], std::stoul(a[3]), a[4], meta, options)));
    }
    if (cmd == "progress") return print(progress(replica));
    if (cmd == "wait" && a.size() == 4) {
        // The last progress, with every distinct state seen on the way.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(a[3]));
        Json::Value last, seen(Json::arrayValue);
        // One object polls throughout, as a caller's would: a new object
        // asked within a second of another's reading reads nothing and
        // takes a finished status file for the end, before the worker's
        // last steps ("post_recv") are done.
        do {
            last = progress(replica);
            const Json::Value step = last["result"].asInt() == 0 ? last["state"] : last["result"];
            if (seen.empty() || seen[seen.size() - 1] != step) seen.append(step);
            if (last["result"] == 0 && last["state"] == std::stoi(a[2])) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        } while (std::chrono::steady_clock::now() < end);
        last["seen"] = seen;
        return print(last);
    }
    if (cmd == "stop") return print(result(replica.StopSync()));
    // The engine's pause, which the volume type does not offer: its progress
    // must still read as a state the type knows.
    if (cmd == "pause") return print(result(replica.Pause()));
    if (cmd == "promote" || cmd == "demote") {
        std::string message;
        Json::Value out =
            result(cmd == "promote" ? replica.Promote(message) : replica.Demote(message));
        out["message"] = message;
        return print(out);
    }
    if (cmd == "delete") return print(result(replica.Delete(a.size() > 2 && a[2] == "--data")));
    if (cmd == "export" && a.size() >= 5) {
        Json::Value meta;
        if (!JsonExt::fromString(a[3], meta)) return 2;
        return print(result(replica.Export(a[2], {a.begin() + 4, a.end()}, meta, {})));
    }
    if (cmd == "import" && a.size() == 3) {
        std::vector<std::string> names;
        Json::Value out = result(replica.Import(a[2], names, {}));
        out["names"] = strings(names);
        return print(out);
    }
    if (cmd == "list-snaps" && a.size() == 3) {
        std::vector<std::string> names;
        Json::Value out = result(replica.ListSnaps(names, a[2] == "remote"));
        out["names"] = strings(names);
        return print(out);
    }
    if (cmd == "show") {
        Json::Value out(Json::objectValue);
        out["volume_status"] = replica.getVolumeStatus();
        out["srcvolume"] = replica.getSrcVolume();
        out["dstvolume"] = replica.getDstVolume();
        KestBtrfsReplica::ReplicaConf conf;
        out["found"] = KestBtrfsReplica::ReplicaConf::Get(a[1], conf) == 0;
        out["conf"] = conf.toJson();
        return print(out);
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    return run(std::vector<std::string>(argv + 1, argv + argc));
}
