/*
 * Turns the transfer sub-commands into calls on a replica named by id, and the answers into
 * printed lines and a return value. Commands with sub-options read them into locals first and
 * refuse a bad command line before any replica object is built. Starting a transfer and following
 * it are separate runs: a send, export or import that returns 0 may still be under way, and a
 * later progress query shows how it ends. Export and import also resolve their file before the
 * replica is asked to act.
 */
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "common/named_file.h"
#include "common/transfer_watch.h"
#include "kestbtrfsreplica/replica_base_error_code.h"
#include "kestsharereplica/commands.h"
#include "kestsharereplica/replica.h"
#include "kestsharereplica/tool_options.h"
#include "kestsharereplica/usage.h"

namespace KestShareReplicaTool {

using KestBtrfsReplica::TransferAccess;
using KestShareReplica::ShareReplica;

namespace {

// Stays in force when -p is absent; the usage text spells the same number out by hand.
constexpr unsigned kDefaultPort = 5566;

// A port is a plain decimal in 1..65535: anything else would reach the
// connect as some other port.
bool parsePort(const char *text, unsigned &port) {
    // Cannot overflow: value is at most 65535 before each step, so the largest result is 65535 *
    // 10 + 9 = 655359.
    unsigned long value = 0;
    if (*text == '\0') return false;
    for (const char *c = text; *c != '\0'; ++c) {
        // Refuses signs, blanks and a 0x prefix, which strtoul would let through.
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*c - '0');
        // Checked per digit, so a long number ends early: 99999999999 is refused at its fifth
        // digit, when value is 99999.
        if (value > 65535) return false;
    }
    // Leading zeros are fine, 05566 gives 5566, but a text of zeros alone is no port.
    if (value == 0) return false;
    // Written only on success, so a refused text leaves the caller's value alone.
    port = static_cast<unsigned>(value);
    return true;
}

// An export or import of replica through the file the command named,
// resolved before anything starts: 2000, as the replica answers a file it
// cannot use, when it is refused (printed in words naming why).
template <typename Run>
int throughNamedFile(ShareReplica &replica, const std::string &path, TransferAccess access,
                     Run run) {
    KestBtrfsReplicaTool::NamedFiles files;
    if (!KestBtrfsReplicaTool::resolveNamedFiles(path, access, "", files))
        return KestSnapReplica::ERR::ERR_BAD_PARAMETERS;
    // Must come before run(), whose transfer is to use the file as resolved here and not look the
    // path up again.
    replica.setTransferFiles(files.file);
    return run();
}

std::vector<std::string> transferOptions(bool tls) {
    return tls ? std::vector<std::string>{"ssl"} : std::vector<std::string>{};
}

// A ret of 0 means the send was started, not that it arrived; any other code is printed and passed
// on as it is.
int printSendStarted(int ret, const std::string &snapshot) {
    if (ret != 0) {
        printf("Failed to send snap %s, errno = %d\n", snapshot.c_str(), ret);
    } else {
        std::cout << "Start to send snap: " << snapshot << std::endl;
    }
    return ret;
}

}  // namespace

int SendSnap(const std::string &id, int argc, char **argv) {
    std::string snapshot, address;
    unsigned port = kDefaultPort;
    bool tls = false;
    const bool known = readSubOptions(argc, argv, "s:i:lp:", [&](int opt) {
        switch (opt) {
            case 's':
                snapshot = optarg;
                return true;
            case 'i':
                address = optarg;
                return true;
            case 'l':
                tls = true;
                return true;
            case 'p':
                // A refused port counts like an unknown sub-option and ends in the usage.
                return parsePort(optarg, port);
            default:
                return false;
        }
    });
    // An empty value, as in -s "", is treated as a missing one.
    if (!known || snapshot.empty() || address.empty()) return Usage();
    ShareReplica replica(id);
    return printSendStarted(
        replica.Send(address, port, snapshot, snapshotMeta(), transferOptions(tls)), snapshot);
}

// Takes neither address nor port, so -i and -p are refused here although SendSnap accepts them.
int SendLocalSnap(const std::string &id, int argc, char **argv) {
    std::string snapshot;
    bool tls = false;
    const bool known = readSubOptions(argc, argv, "s:l", [&](int opt) {
        switch (opt) {
            case 's':
                snapshot = optarg;
                return true;
            case 'l':
                tls = true;
                return true;
            default:
                return false;
        }
    });
    if (!known || snapshot.empty()) return Usage();
    ShareReplica replica(id);
    return printSendStarted(replica.SendLocal(snapshot, snapshotMeta(), transferOptions(tls)),
                            snapshot);
}

// Stopping a transfer that has already been stopped is a failure, answered with 3040.
int StopSync(const std::string &id) {
    const int ret = ShareReplica(id).StopSync();
    if (ret != 0) {
        printf("Failed to stop sync, errno %d\n", ret);
    } else {
        puts("Stop sync successfully");
    }
    return ret;
}

int PauseSync(const std::string &id) {
    const int ret = ShareReplica(id).PauseSync();
    if (ret != 0) {
        printf("Failed to pause sync, errno %d\n", ret);
    } else {
        puts("Pause sync successfully");
    }
    return ret;
}

int ShowProgress(const std::string &id) {
    KestShareReplica::ShareReplicaSyncState state = KestShareReplica::SHARE_REPLICA_SYNC_STANDBY;
    uint64_t synced = 0, total = 0;
    int error = 0;
    const int ret = ShareReplica(id).GetSyncProgress(state, synced, total, error);
    if (ret != 0) {
        printf("Failed to get progress, errno = %d\n", ret);
        // ret is the failure of the query itself, while error, printed below, belongs to the
        // transfer.
        return ret;
    }
    printf("Progress: state: %s, sync size: %llu, totalSize: %llu, errcode: %d\n",
           KestBtrfsReplicaTool::transferStateName(state), static_cast<unsigned long long>(synced),
           static_cast<unsigned long long>(total), error);
    // The state is the return value, so nonzero is no failure by itself: a stopped transfer gives
    // 3, a paused one 4, a finished one 5. Scripts poll on these numbers.
    return state;
}

int ExportSnap(const std::string &id, int argc, char **argv) {
    std::string snapshot, output;
    // A sub-option the export does not take ends it without a word.
    const int reportUnknown = opterr;
    // Silences getopt's own message; opterr is global, so the old value is put back right after
    // the reading, before any return.
    opterr = 0;
    const bool known = readSubOptions(argc, argv, "s:o:", [&](int opt) {
        switch (opt) {
            case 's':
                snapshot = optarg;
                return true;
            case 'o':
                output = optarg;
                return true;
            default:
                return false;
        }
    });
    opterr = reportUnknown;
    if (!known) return -1;
    if (snapshot.empty() || output.empty()) {
        Usage();
        // Drops Usage's -255 for -1, so a shell sees 255 here and not 1.
        return -1;
    }
    // Printed before the file is resolved, so the reason for a refused path follows as the second
    // line.
    std::cout << "snap: " << snapshot << ", output: " << output << std::endl;
    ShareReplica replica(id);
    // Capturing by reference is sound because the lambda runs before throughNamedFile returns.
    const int ret = throughNamedFile(replica, output, TransferAccess::Write, [&] {
        return replica.Export(output, {snapshot}, snapshotMeta(), {});
    });
    if (ret != 0) {
        std::cout << "Failed to export. ret = " << ret << std::endl;
        return ret;
    }
    // Says the export has started; the file may still be incomplete.
    fputs("success!\n", stdout);
    return 0;
}

int ImportSnaps(const std::string &id, int argc, char **argv) {
    std::string input;
    const bool known = readSubOptions(argc, argv, "i:", [&](int opt) {
        if (opt != 'i') return false;
        input = optarg;
        return true;
    });
    if (!known) {
        Usage();
        return -1;
    }
    if (input.empty()) {
        // A missing -i gets these words instead of the usage, though both refusals return -1.
        fputs("Bad parameters\n", stdout);
        return -1;
    }
    std::vector<std::string> names;
    ShareReplica replica(id);
    const int ret = throughNamedFile(replica, input, TransferAccess::Read,
                                     [&] { return replica.Import(input, names, {}); });
    if (ret != 0) {
        std::cout << "Failed to import. ret: " << ret << std::endl;
        return ret;
    }
    // Counts the names Import handed back, which can be printed while the file is still being
    // read.
    std::cout << "imported " << names.size() << " snaps : \n";
    for (const std::string &name : names) std::cout << name << std::endl;
    return 0;
}

}  // namespace KestShareReplicaTool
