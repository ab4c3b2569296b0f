/*
 * Implements the commands that create, show, list, delete, demote and promote replicas. Each one
 * reads its sub-options, if it has any, makes a ShareReplica for the id or record, calls the
 * operation and prints the outcome. The operation's code is returned unchanged, so the printed
 * text and the run's result agree; a sub-option that is not known ends in the usage before any
 * replica is touched.
 */
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "kest_mount_table_hold.h"
#include "kestbtrfsreplica/replica_conf.h"
#include "kestsharereplica/commands.h"
#include "kestsharereplica/replica.h"
#include "kestsharereplica/tool_options.h"
#include "kestsharereplica/usage.h"

namespace KestShareReplicaTool {

using KestShareReplica::ShareReplica;

namespace {

// Sub-options that were not given stay empty and are passed on like that; nothing here checks that
// they are present, so it is left to the create operation to judge them.
struct CreateArgs {
    std::string src, dst, volume, node;
    bool local = false;
};

// The sub-options of -c (all of them) and -C (all but -i and -l).
bool readCreateArgs(int argc, char **argv, const char *options, CreateArgs &args) {
    // The callback returns true to accept an option and false to reject it. One missing from the
    // options string, such as -i after -C, arrives from getopt as a question mark and falls to the
    // default. The values are copied because optarg changes with the next option.
    return readSubOptions(argc, argv, options, [&](int opt) {
        switch (opt) {
            case 's':
                args.src = optarg;
                return true;
            case 'd':
                args.dst = optarg;
                return true;
            case 'v':
                args.volume = optarg;
                return true;
            case 'i':
                args.node = optarg;
                return true;
            case 'l':
                args.local = true;
                return true;
            default:
                return false;
        }
    });
}

// Takes id by reference on purpose: callers pass the create call and the id it fills as arguments
// of one call, whose order of evaluation is not fixed. A copy could be taken while the id is still
// empty; the reference is read in the body, after the create call has run.
int printCreated(int ret, const std::string &id) {
    if (ret != 0) {
        std::cout << "Create Failed with error(" << ret << ")" << std::endl;
    } else {
        std::cout << "replication ID = " << id << std::endl;
    }
    return ret;
}

// The -s sub-option of -D and -P; false after another one.
bool readShareArg(int argc, char **argv, std::string &share) {
    // Without -s the share stays empty, and the callers take that as the choice of the non-local
    // operation.
    return readSubOptions(argc, argv, "s:", [&](int opt) {
        if (opt != 's') return false;
        share = optarg;
        return true;
    });
}

}  // namespace

int CreateReplica(int argc, char **argv) {
    CreateArgs args;
    if (!readCreateArgs(argc, argv, "d:i:s:v:l", args)) return Usage();
    std::string id;
    return printCreated(
        ShareReplica::Create(args.src, args.dst, args.volume, args.node, id, args.local), id);
}

int CreateLocalReplica(int argc, char **argv) {
    CreateArgs args;
    if (!readCreateArgs(argc, argv, "d:s:v:", args)) return Usage();
    std::string id;
    return printCreated(ShareReplica::CreateLocalReplica(args.src, args.dst, args.volume, id), id);
}

int GetReplica(const std::string &id) {
    ShareReplica replica(id);
    Json::Value conf;
    // Starts nonzero, so the remote note below is printed unless GetRemoteAndValidate sets it to
    // 0.
    int peerError = 3099;
    int ret = replica.GetRemoteAndValidate(conf, peerError);
    // What an administrator asks for here is the peer's copy of the record,
    // read after the two sides were reconciled.
    KestBtrfsReplica::ReplicaConf mine, peer;
    int peerReadError = 0;
    // Skipped when the validation failed, so ret keeps the first error and the message below
    // serves both calls.
    if (ret == 0) ret = replica.GetRemote(mine, peer, peerReadError);
    if (ret != 0) {
        printf("Failed to get replica status and update, errno = %d\n", ret);
        return ret;
    }
    std::cout << "Replication info:" << peer.toJson().toStyledString();
    // A peer error is reported as a note beside the record and does not change the result, which
    // is 0 here.
    if (peerError != 0) printf("with remote errno %d\n", peerError);
    return ret;
}

int ListReplicas() {
    // Each record's share status looks its share up: the whole list reads
    // the mount table once.
    const KestStorage::MountTableHold mounts;
    std::vector<KestBtrfsReplica::ReplicaConf> records;
    const int ret = ShareReplica().ListRecords(records);
    if (ret != 0) {
        std::cout << "Failed to list replication configure, errno(" << ret << ")" << std::endl;
        return ret;
    }
    std::cout << "There are " << records.size() << " replication configure:" << std::endl;
    for (const KestBtrfsReplica::ReplicaConf &record : records) {
        const ShareReplica replica(record);
        Json::Value conf = record.toJson();
        // Added to the JSON copy for display; the record itself is not changed.
        conf["share_status"] = replica.isPromote() ? "promote" : "demote";
        std::cout << conf.toStyledString();
    }
    return ret;
}

int DeleteReplica(const std::string &id, int argc, char **argv) {
    // The word after the id; a command line that ends at the id deletes
    // without data.
    const bool withData = argc > 3 && strcmp(argv[3], "true") == 0;
    if (withData) fputs("enable share delete\n", stdout);
    ShareReplica replica(id);
    int ret = 0;
    // The direction in the stored record decides which delete runs, not the command line. The true
    // word reaches Delete alone; DeleteLocal takes no such choice.
    if (replica.getConf().isLocalDirection()) {
        puts("TO DEL local replica (w/o data deletion) ...");
        ret = replica.DeleteLocal();
        if (ret != 0)
            printf("Failed to delete local replication(%s), errno(%d)\n", id.c_str(), ret);
    } else {
        ret = replica.Delete(withData);
        if (ret != 0) printf("Failed to delete replication(%s), errno(%d)\n", id.c_str(), ret);
    }
    if (ret != 0) return ret;
    fputs("Success!\n", stdout);
    return 0;
}

int DemoteReplica(const std::string &id, int argc, char **argv) {
    std::string share, message;
    if (!readShareArg(argc, argv, share)) return Usage();
    ShareReplica replica(id);
    // A share given with -s selects the local operation on that share. Without it, or with an
    // empty value, Demote works from the id alone, and the failure message takes the name from the
    // replica's source share.
    const bool local = !share.empty();
    const int ret = local ? replica.DemoteLocal(share, message) : replica.Demote(message);
    if (ret != 0) {
        printf("Failed to demote share(%s) msg=%s, errno = %d\n",
               (local ? share : replica.getSrcShare()).c_str(), message.c_str(), ret);
        return ret;
    }
    puts("Demote successfully");
    return 0;
}

int PromoteReplica(const std::string &id, int argc, char **argv) {
    std::string share, message;
    if (!readShareArg(argc, argv, share)) return Usage();
    ShareReplica replica(id);
    // The same choice as in DemoteReplica, with the test turned round: an empty share means the
    // plain Promote.
    const int ret = share.empty() ? replica.Promote(message) : replica.PromoteLocal(share, message);
    if (ret != 0) {
        printf("Filed to promote, errno = %d\n", ret);
        return ret;
    }
    puts("Promote successfully");
    return 0;
}

}  // namespace KestShareReplicaTool
