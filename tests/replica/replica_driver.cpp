// A command-line driver of the replica engine (SnapReplica) for the demo,
// the benchmark and the two-unit tests, until the replica tools exist. Not
// part of the package. Every command prints one JSON line holding at least
// "result" (the engine code) and exits 0 once the command ran.
//
//   replica_driver create SRC DST NODE [--local] [--id ID]
//   replica_driver records              ids of this unit's records
//   replica_driver record ID            this unit's record
//   replica_driver remote ID            GetRemote: records of both sides
//   replica_driver precheck ID | stop ID | pause ID | delete ID
//   replica_driver progress ID          {"state","synced","total","error"}
//   replica_driver role ID sender|receiver [--remote]
//   replica_driver list ID [--remote]
//   replica_driver base ID              parent and clone sources
//   replica_driver delete-snap ID NAME [--remote]
//   replica_driver send ID HOST [--port N] [--tls] [--fork] [--auto]
//                  [--parent P] [--clone C]... SNAP...
//       --auto takes the engine's parent and clone sources; --fork runs the
//       transfer in a child, as the replica types do, and prints progress
//       lines until the child ends
//   replica_driver start ID SNAP...     a send's start without its begin
//   replica_driver export ID OUTPUT META [--auto] [--parent P] SNAP...
//   replica_driver import ID INPUT META SNAPDIR RECVDIR
//   replica_driver validate-connect CRED HOST PORT
#include <json_ext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kestbtrfsreplica/snap_replica.h"

namespace {

using KestBtrfsReplica::ReplicaConf;
using KestBtrfsReplica::SnapReplica;
using Names = std::vector<std::string>;

int print(Json::Value out, int result) {
    out["result"] = result;
    printf("%s\n", JsonExt::toString(out).c_str());
    fflush(stdout);
    return 0;
}

Json::Value names(const Names &list) {
    Json::Value out(Json::arrayValue);
    for (const std::string &n : list) out.append(n);
    return out;
}

struct Options {
    bool local = false, remote = false, tls = false, fork = false, autoBase = false;
    std::string id, parent;
    unsigned port = 5566;
    Names clones, rest;
};

Options parse(int argc, char **argv, int from) {
    Options o;
    for (int i = from; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasNext = i + 1 < argc;
        if (a == "--local")
            o.local = true;
        else if (a == "--remote")
            o.remote = true;
        else if (a == "--tls")
            o.tls = true;
        else if (a == "--fork")
            o.fork = true;
        else if (a == "--auto")
            o.autoBase = true;
        else if (a == "--id" && hasNext)
            o.id = argv[++i];
        else if (a == "--parent" && hasNext)
            o.parent = argv[++i];
        else if (a == "--clone" && hasNext)
            o.clones.push_back(argv[++i]);
        else if (a == "--port" && hasNext)
            o.port = static_cast<unsigned>(atoi(argv[++i]));
        else
            o.rest.push_back(a);
    }
    return o;
}

// "-" stands for no file.
std::string fileArg(const std::string &arg) { return arg == "-" ? std::string() : arg; }

int usage() {
    fprintf(stderr, "usage: replica_driver COMMAND ARGS (see the source)\n");
    return 2;
}

Json::Value progressOf(SnapReplica &replica, int &result) {
    int state = -1, error = 0;
    uint64_t synced = 0, total = 0;
    result = replica.GetProgress(state, synced, total, error);
    Json::Value out;
    out["state"] = state;
    out["synced"] = Json::UInt64(synced);
    out["total"] = Json::UInt64(total);
    out["error"] = error;
    return out;
}

double seconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// "begin_seconds" and "start_seconds" time the two steps of a send that runs
// in this process (for the benchmark).
int send(SnapReplica &replica, const Options &o) {
    if (o.rest.size() < 2) return usage();
    std::string parent = o.parent;
    Names clones = o.clones;
    Json::Value out;
    const double t0 = seconds();
    int ret = replica.SnapSendBegin(o.rest[0], o.port, o.tls);
    out["begin_seconds"] = seconds() - t0;
    out["begin"] = ret;
    if (ret != 0) return print(out, ret);
    if (o.autoBase && (ret = replica.FindParentAndCloneSrcSnap(parent, clones)) != 0)
        return print(out, ret);
    out["parent"] = parent;
    out["clones"] = names(clones);
    const Names snaps(o.rest.begin() + 1, o.rest.end());
    if (!o.fork) {
        const double t1 = seconds();
        ret = replica.SnapSendStart(snaps, parent, clones);
        out["start_seconds"] = seconds() - t1;
        return print(out, ret);
    }

    const pid_t pid = fork();
    if (pid < 0) return print(out, 1099);
    if (pid == 0) {
        const int sent = replica.SnapSendStart(snaps, parent, clones);
        printf("child {\"result\":%d}\n", sent);
        fflush(stdout);
        _exit(0);
    }
    // The child owns the connection now.
    replica.releaseSender();
    int status = 0;
    for (;;) {
        int result = 0;
        Json::Value p = progressOf(replica, result);
        p["plan"] = replica.getConf().getPlanStatus();
        printf("progress %s\n", JsonExt::toString(p).c_str());
        fflush(stdout);
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        usleep(200 * 1000);
    }
    int result = 0;
    out["final"] = progressOf(replica, result);
    return print(out, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : 1099);
}

int run(int argc, char **argv) {
    if (argc < 2) return usage();
    const std::string cmd = argv[1];
    if (cmd == "records") {
        std::vector<ReplicaConf> confs;
        const int ret = SnapReplica::List(confs);
        Json::Value out, ids(Json::arrayValue);
        for (const ReplicaConf &conf : confs) ids.append(conf.getID());
        out["ids"] = ids;
        return print(out, ret);
    }
    Options o = parse(argc, argv, 2);
    Json::Value out;
    if (cmd == "create") {
        if (o.rest.size() != 3) return usage();
        std::string id = o.id;
        Json::Value additional(Json::objectValue);
        const int ret = SnapReplica::Create(o.rest[0], o.rest[1], o.rest[2], additional,
                                            Json::Value(Json::objectValue), id, o.local);
        out["replica_id"] = id;
        return print(out, ret);
    }
    if (cmd == "validate-connect") {
        if (o.rest.size() != 3) return usage();
        return print(out,
                     SnapReplica::ValidateConnect(o.rest[0], o.rest[1],
                                                  static_cast<uint32_t>(atoi(o.rest[2].c_str()))));
    }
    if (o.rest.empty()) return usage();
    SnapReplica replica(o.rest[0]);
    o.rest.erase(o.rest.begin());
    if (cmd == "record") {
        out["conf"] = replica.getConf().toJson();
        return print(out, replica.getConf().isValid() ? 0 : 1006);
    }
    if (cmd == "remote") {
        ReplicaConf local, peer;
        int peerErr = 0;
        const int ret = replica.GetRemote(local, peer, peerErr);
        out["local"] = local.toJson();
        out["peer"] = peer.toJson();
        out["peer_err"] = peerErr;
        return print(out, ret);
    }
    if (cmd == "precheck") return print(out, replica.SendPreCheck());
    if (cmd == "stop") return print(out, replica.Stop());
    if (cmd == "pause") return print(out, replica.Pause());
    if (cmd == "delete") return print(out, replica.Delete());
    if (cmd == "progress") {
        int result = 0;
        out = progressOf(replica, result);
        return print(out, result);
    }
    if (cmd == "role" && o.rest.size() == 1) {
        const bool sender = o.rest[0] == "sender";
        return print(out,
                     sender ? replica.SetRoleSender(o.remote) : replica.SetRoleReceiver(o.remote));
    }
    if (cmd == "list") {
        Names list;
        const int ret = replica.ListSnaps(list, o.remote);
        out["snapshots"] = names(list);
        return print(out, ret);
    }
    if (cmd == "base") {
        std::string parent;
        Names clones;
        const int ret = replica.FindParentAndCloneSrcSnap(parent, clones);
        out["parent"] = parent;
        out["clones"] = names(clones);
        return print(out, ret);
    }
    if (cmd == "delete-snap" && o.rest.size() == 1)
        return print(out, replica.DeleteSnap(o.rest[0], o.remote));
    if (cmd == "send") return send(replica, o);
    if (cmd == "start" && !o.rest.empty()) return print(out, replica.SnapSendStart(o.rest, "", {}));
    if (cmd == "export" && o.rest.size() >= 3) {
        int ret = replica.SnapExportBegin();
        out["begin"] = ret;
        if (ret != 0) return print(out, ret);
        std::string parent = o.parent;
        Names clones = o.clones;
        if (o.autoBase && (ret = replica.FindParentAndCloneSrcSnap(parent, clones)) != 0)
            return print(out, ret);
        const Names snaps(o.rest.begin() + 2, o.rest.end());
        return print(out,
                     replica.SnapExportStart(o.rest[0], fileArg(o.rest[1]), snaps, parent, clones));
    }
    if (cmd == "import" && o.rest.size() == 4) {
        Names inFile, imported;
        int ret = replica.SnapImportBegin(o.rest[0], inFile);
        out["begin"] = ret;
        out["in_file"] = names(inFile);
        if (ret != 0) return print(out, ret);
        ret =
            replica.SnapImportStart(o.rest[0], fileArg(o.rest[1]), o.rest[2], o.rest[3], imported);
        out["imported"] = names(imported);
        return print(out, ret);
    }
    return usage();
}

}  // namespace

int main(int argc, char **argv) { return run(argc, argv); }
