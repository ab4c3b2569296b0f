// "send" with a resume count: runs the stock send and passes its stream on
// without commands 1..skip-1, which the receiving side already holds. The
// first command, which names the subvolume, always goes out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace TidewellBtrfs {

struct SendOptions {
    std::string subvolume;
    std::string parent;
    std::vector<std::string> clones;
    uint64_t skip = 0;
};

// Writes the stream to outFd; gives the exit status: stock send's own when it
// failed, 1 when the stream was short or could not be written, else 0.
int runSend(const SendOptions &options, int outFd);

}  // namespace TidewellBtrfs
