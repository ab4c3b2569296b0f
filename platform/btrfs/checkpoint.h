// Resumable copies of a partly received subvolume. A checkpoint is a
// read-only snapshot BACKUP/<name> whose root carries a record of how many
// stream commands it holds and which stream they came from (the CRC of the
// stream's first command, which names the subvolume, its UUID and transid).
#pragma once

#include <cstdint>
#include <string>

#include "failure.h"

namespace TidewellBtrfs {

class Checkpoint {
public:
    struct Record {
        uint64_t count = 0;            // commands 0..count-1 are applied
        uint32_t firstCommandCrc = 0;  // identifies the stream
    };

    static constexpr const char *kXattr = "user.tidewell.resume";

    static std::string encode(const Record &record);
    static bool decode(const std::string &text, Record &record);

    // Replaces BACKUP/<name> by a snapshot of the subvolume at subvolFd, in
    // one atomic exchange, so a kill at any moment leaves one whole copy.
    static bool take(int subvolFd, const std::string &backupDir, const std::string &name,
                     const Record &record, Failure &failure);
    // Deletes the temporaries that receives killed while they took a
    // checkpoint left in backupDir (those of live processes stay).
    static void removeStale(const std::string &backupDir);
    // The record on a subvolume's root; false when it has none.
    static bool read(int subvolFd, Record &record);
    static bool clear(int subvolFd, Failure &failure);
    // The command count a checkpoint holds: 0 when the path is no checkpoint.
    static uint64_t countAt(const std::string &path);
};

}  // namespace TidewellBtrfs
