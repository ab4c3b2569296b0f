/*
 * Runs the commands on a replica record through SnapReplica, prints the outcome to stdout and
 * returns a code for it. Commands with sub-options first read them through a table that ties each
 * letter to a local variable. The short operations run in the tool's own process and report at
 * once. Send, import and export do their preparing steps there too, so that a refusal still
 * reaches the terminal, then fork a child for the long part and return 0 without following it.
 * ShowProgress reads a transfer's state in a run of its own.
 */
#include "kestbtrfsreplica/replica_commands.h"

#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <string>
#include <vector>

#include "common/named_file.h"
#include "common/sub_options.h"
#include "common/transfer_watch.h"
#include "kestbtrfsreplica/error_code.h"
#include "kestbtrfsreplica/long_options.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestbtrfsreplica/snap_replica.h"
#include "kestbtrfsreplica/usage.h"
#include "kestcore/platform_proc.h"
#include "state/worker_exit.h"

namespace KestBtrfsReplicaTool {

using KestBtrfsReplica::ReplicaConf;
using KestBtrfsReplica::SnapReplica;

namespace {

constexpr unsigned kReplicaPort = 5566;

// What a sub-option sets: the text that follows it, or a flag to a value.
struct SubOption {
    // The two constructors keep exactly one target set: here flag stays null, in the other one
    // text does. The reader below tells the kinds apart by that.
    SubOption(int opt, std::string *text) : opt(opt), text(text) {}
    SubOption(int opt, bool *flag, bool value) : opt(opt), flag(flag), value(value) {}

    int opt;
    std::string *text = nullptr;
    bool *flag = nullptr;
    bool value = false;
};

// Reads the command's sub-options into what the table names. False after
// one it does not name.
bool readSubOptions(int argc, char **argv, const char *options,
                    std::initializer_list<SubOption> table) {
    // The qualified name picks the shared template, which goes on from the global optind that
    // main's first call left. A '?' from getopt, or the 0 of a long-only command name, matches no
    // table entry and so ends the reading with false.
    return KestBtrfsReplicaTool::readSubOptions(argc, argv, options, long_options, [&](int opt) {
        for (const SubOption &o : table) {
            if (o.opt != opt) continue;
            // optarg is copied at once, since the next getopt_long call sets it anew.
            if (o.text != nullptr) *o.text = optarg;
            if (o.flag != nullptr) *o.flag = o.value;
            return true;
        }
        return false;
    });
}

// Runs a call that answers an error number on the replica and prints
// "success!" or the failure line (a format with the error number).
int runAndReport(const std::string &id, int (SnapReplica::*call)(), const char *failure) {
    // The replica lives only for this one call, so an operation passed here must be complete when
    // it returns; the forking commands cannot go through this helper.
    SnapReplica replica(id);
    const int ret = (replica.*call)();
    if (ret != 0) {
        printf(failure, ret);
    } else {
        fputs("success!\n", stdout);
    }
    return ret;
}

// Runs the long operation in a child that the tool never waits for; the
// child ends with the operation's result. False when it could not fork
// (printed).
template <typename Work>
bool startInChild(Work work) {
    const pid_t pid = WLIBCProcForkChildNoWait();
    if (pid < 0) {
        fputs("Failed to fork\n", stdout);
        return false;
    }
    // Only the child enters here. It works on its own copy of the caller's memory, so a lambda
    // that captures locals by reference stays valid after the parent has returned. _exit keeps the
    // child from running the parent's exit handlers and from flushing output the parent had
    // buffered, which would print it twice. The system keeps just the low byte of the result as
    // exit status.
    if (pid == 0) {
        KestBtrfsReplica::detachWorkerStdio();
        _exit(work());
    }
    return true;
}

int badParameters() {
    fputs("Bad parameters\n", stdout);
    return -1;
}

}  // namespace

int CreateReplica(int argc, char **argv) {
    std::string src, dst, nodeId;
    bool local = false;
    const bool known = readSubOptions(
        argc, argv, "d:i:s:l", {{'d', &dst}, {'i', &nodeId}, {'s', &src}, {'l', &local, true}});
    if (!known) return Usage();
    if (src.empty() || dst.empty() || nodeId.empty()) return badParameters();
    std::string id;
    // Here id is an output that Create fills, while in the other commands it is the input that
    // picks the record.
    const int ret = SnapReplica::Create(src, dst, nodeId, Json::Value(), Json::Value(), id, local);
    if (ret != 0) {
        std::cout << "Create Failed with error(" << ret << ")" << std::endl;
    } else {
        std::cout << "replication ID = " << id << std::endl;
    }
    return ret;
}

int DeleteReplica(const std::string &id) {
    return runAndReport(id, &SnapReplica::Delete, "Failed to delete , errno(%d)\n");
}

int GetReplica(const std::string &id) {
    SnapReplica replica(id);
    ReplicaConf local, peer;
    // Starts nonzero, so a GetRemote that succeeds without setting it still gets the remote line
    // printed. A peer error alone does not fail the command: the local record is printed and the
    // result is 0.
    int peerError = 1099;
    const int ret = replica.GetRemote(local, peer, peerError);
    if (ret != 0) {
        printf("Failed to get replica status and update, errno = %d\n", ret);
        return ret;
    }
    if (peerError != 0) printf("with remote errno %d\n", peerError);
    std::cout << local.toJson().toStyledString();
    return ret;
}

int ListReplicas() {
    std::vector<ReplicaConf> records;
    SnapReplica replica;
    const int ret = replica.List(records);
    if (ret != 0) {
        std::cout << "Failed to list replication configure, errno(" << ret << ")" << std::endl;
        return ret;
    }
    std::cout << "There are " << records.size() << " replication configure:" << std::endl;
    for (const ReplicaConf &record : records) std::cout << record.toJson().toStyledString();
    return ret;
}

int ListSnaps(const std::string &id, int argc, char **argv) {
    // Local is the default. -d and -s write the same flag, so the last one given wins: "-d -s"
    // lists the local side.
    bool peer = false;
    // -p is known to getopt but refused.
    const bool known =
        readSubOptions(argc, argv, "p:sd", {{'d', &peer, true}, {'s', &peer, false}});
    if (!known) return Usage();
    SnapReplica replica(id);
    const ReplicaConf &record = replica.getConf();
    std::cout << "List " << (peer ? "dest" : "local")
              << " snaps at : " << (peer ? record.getDstPath() : record.getSrcPath()) << std::endl;
    std::vector<std::string> names;
    const int ret = replica.ListSnaps(names, peer);
    if (ret != 0) {
        std::cout << "Failed to list snapshot of conf(" << id << "), errno: " << ret << std::endl;
        return ret;
    }
    std::cout << "snapshot list:" << std::endl;
    for (const std::string &name : names) std::cout << name << std::endl;
    return ret;
}

int ShowProgress(const std::string &id) {
    SnapReplica replica(id);
    int state = 0, error = 0;
    uint64_t synced = 0, total = 0;
    const int ret = replica.GetProgress(state, synced, total, error);
    if (ret != 0) {
        printf("Failed to get progress, errno = %d\n", ret);
        return ret;
    }
    // The sizes are cast because uint64_t is unsigned long on some platforms, while %llu needs
    // unsigned long long.
    printf("Progress: state: %s, sync size: %llu, totalSize: %llu, errcode: %d\n",
           transferStateName(state), static_cast<unsigned long long>(synced),
           static_cast<unsigned long long>(total), error);
    // Success returns the state and not 0: a transfer in state 1, "Process", gives 1 and a
    // finished one gives 5. A caller cannot take nonzero for failure here.
    return state;
}

int StopTransfer(const std::string &id) {
    return runAndReport(id, &SnapReplica::Stop, "Failed to stop.  errno = %d\n");
}

int PauseSend(const std::string &id) {
    return runAndReport(id, &SnapReplica::Pause, "Failed to pause.  errno = %d\n");
}

int SendSnap(const std::string &id, int argc, char **argv) {
    std::string name, address;
    bool tls = false;
    const bool known =
        readSubOptions(argc, argv, "s:i:l", {{'s', &name}, {'i', &address}, {'l', &tls, true}});
    if (!known) return Usage();
    if (name.empty() || address.empty()) return badParameters();
    SnapReplica replica(id);
    std::string parent;
    std::vector<std::string> clones;
    // Fills both parent and clones. The list call after it is given the same clones vector, so it
    // must come second and must not be handed a fresh one.
    if (replica.FindParentAndCloneSrcSnap(parent, clones) != 0) {
        fputs("Failed to find parent snaps\n", stdout);
        return -1;
    }
    // Every snapshot both sides hold joins the clone sources, the parent
    // among them: a clone source only offers shared extents.
    if (replica.ListSnaps(clones, true) != 0) {
        fputs("Failed to list remote snaps\n", stdout);
        return -1;
    }
    std::cout << "parent : " << parent << std::endl;
    // Connecting happens before the fork, so that a failure is still printed here and returned as
    // the command's result.
    const int ret = replica.SnapSendBegin(address, kReplicaPort, tls);
    if (ret != 0) {
        std::cout << "Failed to send snaps begin. ret = " << ret << std::endl;
        return ret;
    }
    // The one name becomes a list of one snapshot. From here on a failure of the send no longer
    // shows in this command, whose 0 means only that the child was started.
    if (!startInChild([&] { return replica.SnapSendStart({name}, parent, clones); })) return -1;
    // The child holds the connection now.
    replica.releaseSender();
    std::cout << "start to send snap : " << name << std::endl;
    return 0;
}

int ImportSnaps(const std::string &id, int argc, char **argv) {
    std::string input, metaFile;
    const bool known = readSubOptions(argc, argv, "i:m:", {{'i', &input}, {'m', &metaFile}});
    if (!known) return Usage();
    if (input.empty()) return badParameters();
    NamedFiles files;
    // The files are resolved before the replica is touched, so a refused path ends the command
    // with nothing begun. The replica is then given the resolved files as well as the names.
    if (!resolveNamedFiles(input, KestBtrfsReplica::TransferAccess::Read, metaFile, files)) {
        fputs("Failed to being import\n", stdout);
        return KestBtrfsReplica::ERR::ERR_BAD_PARAMETERS;
    }
    SnapReplica replica(id);
    replica.setTransferFiles(files.file, files.metaFile);
    std::vector<std::string> names;
    const int ret = replica.SnapImportBegin(input, names);
    if (ret != 0) {
        fputs("Failed to being import\n", stdout);
        return ret;
    }
    // The snapshots come in under the replica's source path, which fills two of SnapImportStart's
    // arguments. Its names come from SnapImportBegin, so that call has to succeed first.
    const std::string destination = replica.getConf().getSrcPath();
    if (!startInChild([&] {
            return replica.SnapImportStart(input, metaFile, destination, destination, names);
        })) {
        return -1;
    }
    std::cout << "start to import " << names.size() << " snaps : \n";
    for (const std::string &name : names) std::cout << name << std::endl;
    return 0;
}

int ExportSnap(const std::string &id, int argc, char **argv) {
    std::string name, parent, output, metaFile;
    const bool known = readSubOptions(
        argc, argv, "s:p:o:m:", {{'s', &name}, {'p', &parent}, {'o', &output}, {'m', &metaFile}});
    if (!known) return Usage();
    if (name.empty() || output.empty()) return badParameters();
    std::cout << "snap: " << name << ", parent: " << parent << ", output: " << output << std::endl;
    NamedFiles files;
    // The same resolving as for import, but for writing. Both this refusal and one by
    // SnapExportBegin return -1, where import returns the engine's codes.
    if (!resolveNamedFiles(output, KestBtrfsReplica::TransferAccess::Write, metaFile, files)) {
        fputs("Failed to being export\n", stdout);
        return -1;
    }
    SnapReplica replica(id);
    replica.setTransferFiles(files.file, files.metaFile);
    if (replica.SnapExportBegin() != 0) {
        fputs("Failed to being export\n", stdout);
        return -1;
    }
    // An omitted -p passes an empty parent on. The last argument is an empty clone list, as this
    // command has no sub-option for clone sources.
    if (!startInChild(
            [&] { return replica.SnapExportStart(output, metaFile, {name}, parent, {}); })) {
        return -1;
    }
    std::cout << "start to export snap : " << name << std::endl;
    return 0;
}

}  // namespace KestBtrfsReplicaTool
