#include "size_estimator.h"

#include <time.h>

#include <cinttypes>
#include <string_view>

#include "child_process.h"
#include "parent_lineage.h"
#include "stock_btrfs.h"
#include "stream_reader.h"

namespace TidewellBtrfs {

namespace {

constexpr uint64_t kWriteChunk = BTRFS_SEND_READ_SIZE;  // data per write command
constexpr double kReportInterval = 0.5;                 // seconds between running lines

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void report(FILE *out, uint64_t total) {
    std::fprintf(out, "About:%" PRIu64 "\n", total);
    std::fflush(out);
}

}  // namespace

uint64_t fullStreamBytes(const StreamCommand &command) {
    std::string_view path;
    uint64_t size = 0;
    if (command.type() != BTRFS_SEND_C_UPDATE_EXTENT || !command.text(BTRFS_SEND_A_PATH, path) ||
        !command.u64(BTRFS_SEND_A_SIZE, size))
        return command.size();
    // Each write: header, path, offset and the data attribute's header.
    uint64_t framing = kCommandHeaderSize + kAttributeHeaderSize + path.size() +
                       kAttributeHeaderSize + 8 + kAttributeHeaderSize;
    uint64_t writes = (size + kWriteChunk - 1) / kWriteChunk;
    return size + writes * framing;
}

int runSendSize(const SizeOptions &options, FILE *out) {
    uint64_t total = 0;
    double last = now();
    std::string parent = options.parent;
    std::vector<std::string> clones = options.clones;
    for (const std::string &snapshot : options.snapshots) {
        // Sized as the send of this step will go, on the parent it will
        // take; the chain itself moves on unchanged, as the sender's.
        std::string stepParent = parent;
        std::vector<std::string> stepClones = clones;
        chooseRelatedParent(snapshot, stepParent, stepClones);
        ChildProcess send;
        if (!send.start(stockSendArgs(snapshot, stepParent, stepClones, {"--no-data", "-q"})))
            return 1;
        StreamReader reader(send.output());
        StreamResult result = reader.readHeader();
        total += kStreamHeaderSize;
        StreamCommand command;
        while (result == StreamResult::Ok && (result = reader.next(command)) == StreamResult::Ok) {
            total += fullStreamBytes(command);
            if (now() - last >= kReportInterval) {
                report(out, total);
                last = now();
            }
        }
        int status = send.wait();
        if (status != 0 || result != StreamResult::EndOfInput) {
            std::fprintf(stderr, "ERROR: size of %s: %s\n", snapshot.c_str(),
                         status != 0 ? "send failed" : describe(result));
            return status != 0 ? status : 1;
        }
        // The chain moves on as the sender's does.
        if (!parent.empty()) clones.push_back(parent);
        parent = snapshot;
    }
    report(out, total);
    return 0;
}

}  // namespace TidewellBtrfs
