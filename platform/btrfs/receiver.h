// Receives one subvolume from a send stream into a directory: creates it (or
// a snapshot of its parent), applies the stream's commands, and on the end
// command marks it received and read-only and stops reading. With a backup
// directory it keeps resumable checkpoints, and it continues a partly
// received subvolume restored from one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "failure.h"
#include "stream_command.h"
#include "stream_reader.h"
#include "tree_applier.h"
#include "unique_fd.h"

namespace TidewellBtrfs {

struct ReceiveOptions {
    std::string destination;       // the directory that gets the subvolume
    std::string backupDirectory;   // empty: no checkpoints
    uint64_t checkpointBytes = 0;  // stream bytes between checkpoints; 0: none
    int verbosity = 0;
};

class Receiver {
public:
    explicit Receiver(ReceiveOptions options) : options_(std::move(options)) {}

    // Reads the stream from fd; gives the exit status (0, 28 when the volume
    // is full, 1 for any other failure).
    int run(int fd);

private:
    bool receive(int fd, Failure &failure);
    bool begin(const StreamCommand &first, Failure &failure);
    bool create(const StreamCommand &first, const std::string &name, Failure &failure);
    bool resume(const std::string &name, uint32_t firstCrc, Failure &failure);
    bool finish(Failure &failure);
    bool checkpointDue() const;
    bool checkpoint(Failure &failure);
    bool applierFailed(Failure &failure) const;
    void say(int level, const std::string &text) const;

    ReceiveOptions options_;
    UniqueFd destination_;
    UniqueFd subvolume_;
    std::string name_;
    uint8_t uuid_[16] = {};
    uint64_t transid_ = 0;
    uint32_t firstCrc_ = 0;
    uint64_t applied_ = 0;  // commands of the stream held by the subvolume
    uint64_t sinceCheckpoint_ = 0;
    uint64_t applierStart_ = 0;  // applied_ when the applier began
    std::unique_ptr<TreeApplier> applier_;
};

}  // namespace TidewellBtrfs
