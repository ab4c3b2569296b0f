/*
 * Runs the transfers that need no replica record: receive, send, export to a file and import from
 * one, each tied to a token. Receive obtains a token, prints it and starts the service. The other
 * three check their words, prepare the engine object in this process, fork a worker for the
 * transfer and then poll the token's status every second until a final state. The parent learns
 * progress and failure from that status, because the worker's exit status is not waited for.
 * Export and import remove the status file once their run is over.
 */
#include "kestbtrfsreplica/snap_commands.h"

#include <getopt.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "common/named_file.h"
#include "common/snap_path_args.h"
#include "common/transfer_watch.h"
#include "exportfile/output_file.h"
#include "exportfile/snap_export.h"
#include "exportfile/snap_import.h"
#include "kestbtrfsreplica/long_options.h"
#include "kestbtrfsreplica/receive_token.h"
#include "kestbtrfsreplica/snap_receive.h"
#include "kestbtrfsreplica/sync_status.h"
#include "kestbtrfsreplica/utils.h"
#include "kestcore/platform_proc.h"
#include "send/snap_send.h"
#include "state/transfer_failure.h"

namespace KestBtrfsReplicaTool {

using KestBtrfsReplica::SyncStatus;

namespace {

// In milliseconds: pollTransfer multiplies it by 1000 for usleep.
constexpr unsigned kTransferPollMs = 1000;
// The status file's failure code: a token whose transfer runs now is refused
// with it before anything is written.
constexpr int kStatusBusy = 24;

// Copies the whole command line, program name included, so an index into the result equals the one
// into argv.
std::vector<std::string> wordsOf(int argc, char **argv) { return {argv, argv + argc}; }

// Words for the "send failed" line. A code without words gives an empty text, never null, so it
// can go straight to printf; the cause line printed after it then carries the explanation.
const char *sendFailureText(int errcode) {
    switch (errcode) {
        case 1:
            return "unknow error";
        // The receive server answers an unknown token with 32.
        case 3:
        case 32:
            return "invalid token";
        case 4:
            return "connect failed";
        case 5:
            return "peer shutdown";
        case 6:
            return "btrfs-send failed";
        case 7:
            return "btrfs-recv failed";
        case 8:
            return "peer has error";
        case 9:
            return "snapshot already exist";
        case KestBtrfsReplica::TransferFailure::kRecvDirRefused:
            return "receive directory refused";
        default:
            return "";
    }
}

// Forks the worker, which runs work and ends with status 0; the caller never
// waits for it. A worker that could not be forked is printed.
template <typename Work>
bool forkWorker(WorkerProcess &worker, Work work) {
    const pid_t pid = WLIBCProcForkChildNoWait();
    if (pid < 0) {
        fputs("Failed to fork\n", stdout);
        return false;
    }
    // The child must leave through _exit and not return, or it would go on into the caller's
    // polling code as a second parent. It also skips flushing output that the parent had buffered
    // before the fork.
    if (pid == 0) {
        work();
        _exit(0);
    }
    // Built straight after the fork, because the process's start time is read here. Were it read
    // later, a worker that had ended could have passed its pid to another process, which would
    // then count as the worker.
    worker = WorkerProcess(pid);
    return true;
}

}  // namespace

// Returns genRecvToken's own code. -1 adds the refusal's reason where there is one, and -2 means
// the directory is busy.
int HandleSnapReceive(const char *path) {
    std::string token;
    // Root receives into the directory only where no other user can change
    // what the path names.
    KestBtrfsReplica::TransferRefusal why;
    const int ret = KestBtrfsReplica::RecvToken::genRecvToken(path, token, why);
    if (ret == -1) {
        fputs("Failed to get token\n", stdout);
        if (why.kind != KestBtrfsReplica::TransferRefusal::None)
            printf("%s\n", why.words().c_str());
    } else if (ret == -2) {
        printf("%s is busy\n", path);
    } else {
        // The whole token: the administrator hands it to the sender.
        std::cout << "token : " << token << std::endl;
        // endl has flushed the token before this call, so the administrator can read it however
        // long the service call lasts.
        KestBtrfsReplica::SnapReceiver::startService();
    }
    return ret;
}

int HandleSnapSend(int argc, char **argv) {
    // The words have fixed places: 2 address, 3 port, 4 token, and snapshots from 5 on. With
    // false, "-m" is no marker, as a send takes no metadata file.
    const SnapPathArgs paths = parseSnapPathArgs(wordsOf(argc, argv), 5, false);
    // Without a snapshot path there is nothing to send.
    if (argc < 5 || paths.snapshots.empty()) {
        fputs(
            "usage: --snap_send <ipaddr> <port> <access_token> <snap_path_1[snap_path_2...]>  "
            "[-p parent_path] [-c clone source...]\n",
            stdout);
        return -1;
    }
    // These reads rely on the argc check above, which guarantees that argv[4] exists.
    const std::string address = argv[2];
    const int port = static_cast<int>(strtol(argv[3], nullptr, 10));
    const std::string token = argv[4];
    // Held by pointer so that the parent can drop its copy right after the fork, long before this
    // function ends.
    auto sender = std::make_unique<KestBtrfsReplica::SnapSender>();
    // For a token whose transfer runs now prepareToSend is not called at all, so the running
    // transfer's status stays untouched. The refusal is printed as error 24.
    const int prepared =
        isLiveTransfer(token) ? kStatusBusy : sender->prepareToSend(token, address, port, false);
    if (prepared != 0) {
        std::cout << "Failed to prepare to send snaps. err: " << prepared << std::endl;
        return -1;
    }
    SyncStatus status;
    if (!SyncStatus::initSyncStatus(status, token)) return -1;
    std::cout << "ip : " << address << ", port : " << port << ", token : " << token << std::endl;
    std::cout << "snaps : " << paths.snapshots.front() << std::endl;
    WorkerProcess worker;
    // The references captured here point into the child's own copy of memory, so the parent's
    // later sender.reset() does not take the sender away from it.
    if (!forkWorker(worker, [&] {
            sender->sendSnapshot(token, paths.snapshots, paths.parent, paths.clones);
        })) {
        return -1;
    }
    // The worker holds the connection now; a paused worker must leave none
    // open behind it.
    sender.reset();
    // The callback must return true for just the three final states, because pollTransfer turns
    // that read into the result: finish gives 0, stop 250, and a failure its code. Code 4 comes
    // back as 4, but 256 has a low byte of 0 and comes back as -1.
    return pollTransfer(status, worker, kTransferPollMs, [](const StatusRead &s) {
        switch (s.state) {
            case kStateStop:
                fputs("send stopped\n", stdout);
                return true;
            case kStateFail:
                printf("send failed, %s\n", sendFailureText(s.errcode));
                printCause(s);
                return true;
            case kStateFinish:
                fputs("send done\n", stdout);
                return true;
            default:
                printf("sending , sync size=%llu, total size=%llu\n",
                       static_cast<unsigned long long>(s.synced),
                       static_cast<unsigned long long>(s.total));
                return false;
        }
    });
}

namespace {

// The part of the export between making the token and cleaning up after it. It may return early
// anywhere, since the caller removes the part file and the status file whatever the result.
int runSnapExport(const std::string &token, const std::string &output, const SnapPathArgs &paths,
                  const NamedFiles &files) {
    SyncStatus status;
    if (!SyncStatus::initSyncStatus(status, token)) return -1;
    KestBtrfsReplica::SnapExport exporter;
    // The exporter gets the resolved files before it prepares; the output path goes along later as
    // well, in exportSnap.
    exporter.setFiles(files.file, files.metaFile);
    const int prepared = exporter.prepareToExport(token);
    if (prepared != 0) {
        std::cout << "Failed to prepare to send export. err: " << prepared << std::endl;
        return -1;
    }
    fputs("Exported snaps:\n", stdout);
    for (const std::string &snapshot : paths.snapshots) printf("%s\n", snapshot.c_str());
    if (!paths.parent.empty()) printf("Parent snap: %s\n", paths.parent.c_str());
    if (!paths.clones.empty()) {
        fputs("clone sources:\n", stdout);
        for (const std::string &clone : paths.clones) printf("%s\n", clone.c_str());
    }
    if (!paths.metaFile.empty()) printf("metaFile: %s\n", paths.metaFile.c_str());
    printf("start to export to file : %s\n\n", output.c_str());
    WorkerProcess worker;
    if (!forkWorker(worker, [&] {
            exporter.exportSnap(token, paths.snapshots, paths.clones, paths.parent, paths.metaFile,
                                output);
        })) {
        return -1;
    }
    // A failure prints its number here, without the words that send has for its codes. The cause
    // line follows it.
    return pollTransfer(status, worker, kTransferPollMs, [](const StatusRead &s) {
        switch (s.state) {
            case kStateStop:
                fputs("stopped\n", stdout);
                return true;
            case kStateFail:
                printf("failed, err: %d\n", s.errcode);
                printCause(s);
                return true;
            case kStateFinish:
                fputs("done\n", stdout);
                return true;
            default:
                printf("exporting , sync size: %llu, total size: %llu\n",
                       static_cast<unsigned long long>(s.synced),
                       static_cast<unsigned long long>(s.total));
                return false;
        }
    });
}

}  // namespace

int HandleSnapExport(int argc, char **argv) {
    // Four words are the least that hold an output path at 2 and a snapshot at 3; the reads below
    // depend on it.
    if (argc < 4) {
        fputs(
            "usage: --snap_export <output file path> <snapshot path ...> [-p parent] "
            "[-c clone source] [-m metadata file]\n",
            stdout);
        return -1;
    }
    const std::string output = argv[2];
    // Here "-m" is a marker too. "--snap_export out /v/s2 -p /v/s1 -m meta" gives the snapshot
    // /v/s2, the parent /v/s1 and the metadata file meta.
    const SnapPathArgs paths = parseSnapPathArgs(wordsOf(argc, argv), 3, true);
    NamedFiles files;
    // Done before a token exists, so a refused path returns with nothing to clean up.
    if (!resolveNamedFiles(output, KestBtrfsReplica::TransferAccess::Write, paths.metaFile, files))
        return -1;
    std::string token;
    if (!KestBtrfsReplica::Utils::genToken(token)) {
        fputs("Failed to gen token\n", stdout);
        return -1;
    }
    // The result is kept and not returned at once, because both clean-up steps below must run
    // after success and failure alike. They come after the polling, when the worker has reported a
    // final state, has gone or can no longer be followed.
    const int result = runSnapExport(token, output, paths, files);
    // What a worker that died wrote stays in its part file; a whole export
    // took its name already, and a failed or stopped one removed it.
    KestBtrfsReplica::ExportOutputFile::removePart(*files.file, token);
    SyncStatus::cleanFile(token);
    return result;
}

namespace {

// The text of each sub-option; an empty string means that it was not given.
struct ImportArgs {
    std::string token, input, destination, snapshotDir, metaFile;
};

// Only collects. An unknown option prints the usage and the reading goes on; whether the import
// runs is decided by the caller's check of token, input and destination.
ImportArgs readImportArgs(int argc, char **argv) {
    ImportArgs args;
    int opt;
    while ((opt = getopt_long(argc, argv, "i:m:d:s:t:", long_options, nullptr)) != -1) {
        switch (opt) {
            case 'i':
                args.input = optarg;
                break;
            case 'm':
                args.metaFile = optarg;
                break;
            case 'd':
                args.destination = optarg;
                break;
            case 's':
                args.snapshotDir = optarg;
                break;
            case 't':
                args.token = optarg;
                break;
            default:
                fputs(
                    "usage: --snap_import -t token -i <input file path> -d <dest path> "
                    "-s [snapshotDirPath] -m [metadata file path]\n",
                    stdout);
                break;
        }
    }
    return args;
}

// snapshotDir: the -s directory held, or null when none was named.
int runSnapImport(const ImportArgs &args, const NamedFiles &files,
                  const KestBtrfsReplica::TransferFileRef &snapshotDir) {
    // The status is opened before the importer prepares, and the same object is polled later on.
    // The caller removes the file after every return from here.
    SyncStatus status;
    if (!SyncStatus::initSyncStatus(status, args.token)) return -1;
    std::cout << "Imported from file: " << args.input << std::endl;
    std::cout << "Dest path: : " << args.destination << std::endl;
    KestBtrfsReplica::SnapImport importer;
    importer.setFiles(files.file, files.metaFile);
    const int prepared = importer.prepareToImport(args.token, args.input, args.destination);
    if (prepared != 0) {
        std::cout << "Failed to prepare to import snap. err: " << prepared << std::endl;
        return -1;
    }
    WorkerProcess worker;
    // importSnap takes five strings in a row, so two swapped arguments would still compile: token,
    // destination, snapshot directory, input, metadata file. Without -s the third one is empty.
    if (!forkWorker(worker, [&] {
            std::vector<std::string> names;
            // What -s holds is read through the directory resolved, never by
            // its path again.
            importer.importSnap(args.token, args.destination,
                                snapshotDir ? snapshotDir->descriptorPath() : std::string(),
                                args.input, args.metaFile, names);
        })) {
        return -1;
    }
    return pollTransfer(status, worker, kTransferPollMs, [](const StatusRead &s) {
        // Printed for every read, the final one included, so the last sizes show before "done" or
        // "failed". Send and export print sizes only while the transfer goes on.
        printf("importing, sync size: %llu, total size: %llu\n",
               static_cast<unsigned long long>(s.synced), static_cast<unsigned long long>(s.total));
        switch (s.state) {
            case kStateStop:
                fputs("stopped\n", stdout);
                return true;
            case kStateFail:
                // The cause starts a line of its own after this one.
                printf("failed, err: %d \n", s.errcode);
                printCause(s);
                return true;
            case kStateFinish:
                fputs("done\n", stdout);
                return true;
            default:
                return false;
        }
    });
}

}  // namespace

int HandleSnapImport(int argc, char **argv) {
    const ImportArgs args = readImportArgs(argc, argv);
    // -m and -s may be missing; these three may not. The token comes from the caller here, while
    // export makes its own, hence the check for a live transfer that follows.
    if (args.input.empty() || args.destination.empty() || args.token.empty()) {
        fputs("Bad parameters\n", stdout);
        return -1;
    }
    // Another transfer's running status is never overwritten nor removed.
    if (isLiveTransfer(args.token)) {
        std::cout << "Failed to prepare to import snap. err: " << kStatusBusy << std::endl;
        return -1;
    }
    NamedFiles files;
    // Stays null when -s is absent, which runSnapImport takes as no snapshot directory. The checks
    // below run in order and stop at the first refusal, before any status is opened.
    KestBtrfsReplica::TransferFileRef snapshotDir;
    if (!resolveNamedFiles(args.input, KestBtrfsReplica::TransferAccess::Read, args.metaFile,
                           files) ||
        !placeableDestination(args.destination) ||
        (!args.snapshotDir.empty() && !holdPlaceDir(args.snapshotDir, snapshotDir)))
        return -1;
    // Kept until the status file is removed, which has to happen after the polling, since the
    // polling reads that file.
    const int result = runSnapImport(args, files, snapshotDir);
    SyncStatus::cleanFile(args.token);
    return result;
}

}  // namespace KestBtrfsReplicaTool
