// "send-size": an estimate of the stream size of a send chain, from stock
// send runs without file data (metadata only, no file contents read). Each
// data extent the real stream would carry is counted with the framing of its
// write commands. Prints "About:<bytes>" lines: a running total while it
// works and a final one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "stream_command.h"

namespace TidewellBtrfs {

struct SizeOptions {
    std::vector<std::string> snapshots;  // in chain order
    std::string parent;
    std::vector<std::string> clones;
};

// The bytes one command of a no-data stream stands for in the full stream.
uint64_t fullStreamBytes(const StreamCommand &command);

// Gives the exit status: 0, or non-zero when a stock send failed.
int runSendSize(const SizeOptions &options, FILE *out);

}  // namespace TidewellBtrfs
