// Runs operations of the abstract replica with the test replica type inside
// a unit, for the two-unit tests. Every command prints one JSON line holding
// at least "result" (the operation's code).
//
//   replica_base_driver settings JSON       the test type's settings
//   replica_base_driver journal             the hooks run so far
//   replica_base_driver create SRC DST NODE [--local]
//   replica_base_driver record ID | get-remote ID
//   replica_base_driver demote ID | promote ID | delete ID [--data]
//   replica_base_driver send ID HOST PORT SNAP [--ssl] [--linger]
//                           --linger: stays two minutes after the send began
//   replica_base_driver send-local ID SNAP
//   replica_base_driver progress ID
//   replica_base_driver wait ID             polls every 300 ms until the
//                                           transfer ended (five minutes at
//                                           most, then "waited" says so);
//                                           "seen": the pairs (status file
//                                           state * 10 + the reported state)
//                                           in turn
//   replica_base_driver pause ID | stop ID
//   replica_base_driver export ID OUTPUT SNAP... | import ID INPUT
#include <json_ext.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_replica.h"

namespace {

using KestSnapReplica::ReplicaBase;
using KestSnapReplica::SnapReplicaSyncState;
using TestReplicaType::TestCreateInfo;
using TestReplicaType::TestReplica;
using Args = std::vector<std::string>;

int print(Json::Value out, int result) {
    out["result"] = result;
    printf("%s\n", JsonExt::toString(out).c_str());
    fflush(stdout);
    return 0;
}

Json::Value strings(const Args &list) {
    Json::Value out(Json::arrayValue);
    for (const std::string &s : list) out.append(s);
    return out;
}

bool has(const Args &args, const std::string &flag) {
    for (const std::string &a : args)
        if (a == flag) return true;
    return false;
}

Json::Value typed() {
    Json::Value additional(Json::objectValue);
    additional["type"] = "test";
    return additional;
}

Json::Value progress(TestReplica &replica, int &result) {
    SnapReplicaSyncState state = KestSnapReplica::SYNC_STATE_STANDBY;
    uint64_t synced = 0, total = 0;
    int error = 0;
    result = replica.GetSyncProgress(state, synced, total, error);
    Json::Value out(Json::objectValue);
    // The status file's own state beside it.
    int raw = -1, rawError = 0;
    uint64_t rawSynced = 0, rawTotal = 0;
    replica.GetProgress(raw, rawSynced, rawTotal, rawError);
    out["raw"] = raw;
    out["state"] = static_cast<int>(state);
    out["synced"] = Json::UInt64(synced);
    out["total"] = Json::UInt64(total);
    out["error"] = error;
    return out;
}

int run(const Args &a) {
    const std::string &op = a[0];
    const size_t n = a.size();
    Json::Value out(Json::objectValue);
    if (op == "settings" && n == 2) {
        Json::Value settings;
        if (!JsonExt::fromString(a[1], settings)) return 2;
        TestReplicaType::writeSettings(settings);
        return print(out, 0);
    }
    if (op == "journal" && n == 1) {
        out["journal"] = Json::Value(Json::arrayValue);
        for (const Json::Value &e : TestReplicaType::readJournal()) out["journal"].append(e);
        return print(out, 0);
    }
    if (op == "create" && n >= 4) {
        TestCreateInfo info;
        info.setSrcSnapPath(a[1]);
        info.setDstSnapPath(a[2]);
        info.setDstNodeID(a[3]);
        info.setLocalAdditional(typed());
        info.setRemoteAdditional(typed());
        std::string id;
        const int result = ReplicaBase::Create(info, id, has(a, "--local"));
        out["replica_id"] = id;
        return print(out, result);
    }
    if (n < 2) return 2;
    TestReplica replica(a[1]);
    std::string text;
    if (op == "record") {
        out["record"] = replica.getConf().toJson();
        return print(out, 0);
    }
    if (op == "get-remote") {
        Json::Value conf;
        int remoteErr = 0;
        const int result = replica.GetRemoteAndValidate(conf, remoteErr);
        out["record"] = conf;
        out["remote_err"] = remoteErr;
        return print(out, result);
    }
    if (op == "demote") return print(out, replica.Demote(text));
    if (op == "promote") return print(out, replica.Promote(text));
    if (op == "delete") return print(out, replica.Delete(has(a, "--data")));
    if (op == "pause") return print(out, replica.Pause());
    if (op == "stop") return print(out, replica.Stop());
    if (op == "send" && n >= 5) {
        Json::Value info(Json::objectValue);
        info["tag"] = "sent";
        const Args options = has(a, "--ssl") ? Args{"ssl"} : Args{};
        const int result =
            replica.Send(a[2], static_cast<uint32_t>(std::stoul(a[3])), a[4], info, options);
        print(out, result);
        // A long-lived caller: whatever it kept of the transfer stays open.
        if (has(a, "--linger")) sleep(120);
        return 0;
    }
    if (op == "send-local" && n == 3) {
        return print(out, replica.SendLocal(a[2], Json::Value(), {}));
    }
    if (op == "progress") {
        int result = 0;
        out = progress(replica, result);
        return print(out, result);
    }
    if (op == "wait") {
        // One object throughout: a new object within a second of another's
        // read answers from the status file alone.
        Json::Value seen(Json::arrayValue);
        int result = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        for (;;) {
            out = progress(replica, result);
            const int state = out["state"].asInt();
            // Pairs of the status file's state and the reported one.
            const int pair = out["raw"].asInt() * 10 + state;
            if (seen.empty() || seen[seen.size() - 1].asInt() != pair) seen.append(pair);
            if (result != 0 || state >= KestSnapReplica::SYNC_STATE_FAIL) break;
            if (std::chrono::steady_clock::now() >= until) {
                out["waited"] = "300 s for the transfer's end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        out["seen"] = seen;
        return print(out, result);
    }
    if (op == "export" && n >= 4) {
        Json::Value info(Json::objectValue);
        info["tag"] = "exported";
        return print(out, replica.Export(a[2], Args(a.begin() + 3, a.end()), info, {}));
    }
    if (op == "import" && n == 3) {
        Args names;
        const int result = replica.Import(a[2], names, {});
        out["snapshots"] = strings(names);
        return print(out, result);
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    return run(Args(argv + 1, argv + argc));
}
