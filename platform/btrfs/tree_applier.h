// Applies the file commands of a send stream (everything but the subvolume,
// snapshot and end commands) to the subvolume being received.
#pragma once

#include <cstdint>
#include <string>

#include "confined_tree.h"
#include "failure.h"
#include "file_data_writer.h"
#include "stream_command.h"
#include "subvolume_finder.h"
#include "unique_fd.h"

namespace TidewellBtrfs {

class TreeApplier {
public:
    // rootFd: the subvolume's root; streamUuid: the UUID its stream carries,
    // which clone commands use to name this very subvolume.
    TreeApplier(int rootFd, const uint8_t streamUuid[16]);

    bool apply(const StreamCommand &command, Failure &failure);
    // Returns once the file data of the commands applied so far is written;
    // a write may fail only then.
    bool drain(Failure &failure);
    // Which command failed, counting the calls of apply() from 0: with the
    // data written behind, a failure may be that of an earlier command.
    uint64_t failedCommand() const { return failedCommand_; }
    // Closes the files kept open between commands (after their data is in).
    void closeFiles();

private:
    bool applyDrained(const StreamCommand &command, Failure &failure);
    bool create(const StreamCommand &command, ConfinedTree::NodeKind kind, Failure &failure);
    bool write(const StreamCommand &command, Failure &failure);
    bool clone(const StreamCommand &command, Failure &failure);
    bool truncate(const StreamCommand &command, Failure &failure);
    bool setXattr(const StreamCommand &command, Failure &failure);
    // The open file for writing at path, reused while the stream stays on it.
    bool fileForWrite(std::string_view path, int &fd, Failure &failure);
    bool cloneSource(const uint8_t uuid[16], uint64_t transid, std::string_view path, int &fd,
                     Failure &failure);

    int rootFd_;
    uint8_t streamUuid_[16];
    ConfinedTree tree_;
    SubvolumeFinder finder_;
    std::string writePath_;
    UniqueFd writeFd_;
    // The last clone source: its subvolume and file.
    uint8_t sourceUuid_[16] = {};
    uint64_t sourceTransid_ = 0;
    UniqueFd sourceRoot_;
    std::string sourcePath_;
    UniqueFd sourceFd_;
    uint64_t commands_ = 0;  // apply() calls so far
    uint64_t current_ = 0;   // the command being applied
    uint64_t failedCommand_ = 0;
    // Last, so that it stops before the files it writes are closed.
    FileDataWriter writer_;
};

}  // namespace TidewellBtrfs
