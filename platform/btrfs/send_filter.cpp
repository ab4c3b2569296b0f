/*
 * Sends a subvolume through the stock program, leaving out commands the receiver already holds.
 * runSend() first settles the parent and clone sources; without a skip count it then becomes the
 * stock program, otherwise it runs that as a child and passes its output through filter().
 * filter() parses only up to the first command to keep and copies the rest as raw bytes.
 */
#include "send_filter.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "child_process.h"
#include "parent_lineage.h"
#include "stock_btrfs.h"
#include "stream_reader.h"

namespace TidewellBtrfs {

namespace {

// Repeats after short writes and interrupted calls until all bytes are out. On false, errno still
// holds the reason, which the callers turn into their message.
bool writeAll(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the stream, dropping commands 1..skip-1; false with a message.
bool filter(int in, int out, uint64_t skip, std::string &error) {
    StreamReader reader(in);
    StreamResult result = reader.readHeader();
    if (result != StreamResult::Ok) return error = describe(result), false;
    // The reader has consumed the stream header, so an equal one is built again for the output.
    uint8_t header[kStreamHeaderSize];
    std::memcpy(header, kStreamMagic, kMagicSize);
    putLe32(header + kMagicSize, kStreamVersion);
    if (!writeAll(out, header, sizeof(header))) return error = std::strerror(errno), false;
    StreamCommand command;
    // With skip 3, commands 0 to 3 are read, 0 and 3 are written, 1 and 2 are dropped. With skip 1
    // nothing is dropped. A stream that ends before command skip is reported as truncated.
    for (uint64_t index = 0; index <= skip; ++index) {
        result = reader.next(command);
        if (result == StreamResult::EndOfInput) result = StreamResult::Truncated;
        if (result != StreamResult::Ok)
            return error = "command " + std::to_string(index) + ": " + describe(result), false;
        if (index == 0 && command.type() != BTRFS_SEND_C_SUBVOL &&
            command.type() != BTRFS_SEND_C_SNAPSHOT)
            return error = "stream does not begin with a subvolume", false;
        if ((index == 0 || index == skip) && !writeAll(out, command.raw(), command.size()))
            return error = std::strerror(errno), false;
    }
    // The rest goes through unparsed; the receiver checks it.
    if (!writeAll(out, reader.pending(), reader.pendingSize()))
        return error = std::strerror(errno), false;
    // Reading the descriptor directly is right only now that the bytes the reader had buffered
    // ahead are out; otherwise they would be lost or out of order.
    std::vector<uint8_t> buffer(1 << 20);
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return error = std::strerror(errno), false;
        }
        if (n == 0) return true;
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n)))
            return error = std::strerror(errno), false;
    }
}

}  // namespace

int runSend(const SendOptions &options, int outFd) {
    std::string parent = options.parent;
    std::vector<std::string> clones = options.clones;
    if (chooseRelatedParent(options.subvolume, parent, clones))
        std::fprintf(stderr, "%s shares no lineage with %s: %s%s\n", options.parent.c_str(),
                     options.subvolume.c_str(), parent.empty() ? "sending it whole" : "parent ",
                     parent.c_str());
    std::vector<std::string> argv = stockSendArgs(options.subvolume, parent, clones);
    // Nothing to drop, so no filter is needed: execStock() does not return, and the stock
    // program's exit status becomes that of this process.
    if (options.skip == 0) {
        std::vector<char *> args;
        for (std::string &a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (outFd != STDOUT_FILENO) dup2(outFd, STDOUT_FILENO);
        execStock(args.data());
    }
    // A reader that goes away must show as a write error, not kill us.
    signal(SIGPIPE, SIG_IGN);
    ChildProcess send;
    if (!send.start(argv)) {
        std::fprintf(stderr, "ERROR: cannot run %s: %s\n", kStockBtrfs, std::strerror(errno));
        return 1;
    }
    std::string error;
    if (!filter(send.output(), outFd, options.skip, error)) {
        std::fprintf(stderr, "ERROR: send of %s: %s\n", options.subvolume.c_str(), error.c_str());
        // Stopped before the wait, as the child could otherwise block for good on a full pipe that
        // nobody reads.
        send.terminate();
        send.wait();
        return 1;
    }
    // A stream copied to its end is not yet a success: the child's own failure still decides.
    // Positive statuses pass unchanged, negative ones become 1.
    int status = send.wait();
    return status == 0 ? 0 : (status > 0 ? status : 1);
}

}  // namespace TidewellBtrfs
