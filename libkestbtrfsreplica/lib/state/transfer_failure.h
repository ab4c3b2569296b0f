// Why a transfer failed, in words, for whoever watches it: the worker
// records the cause beside the failure's code in the status file, and the
// tools print it after their "failed" line.
#pragma once

#include <string>

namespace KestBtrfsReplica {
namespace TransferFailure {

// A stopped send, export or import ends with this result.
constexpr int kStopped = 250;

// The receive server's answer to a token whose receive directory no longer
// resolves, on the rule it was issued on, to the directory it was issued
// for: a link put on its way, a directory on the way another user may now
// write, another directory at its name, or none.
constexpr int kRecvDirRefused = 20;

// What a transfer result code means, in words; "" for a code it does not
// know.
const char *meaningOf(int code);

// The cause of a failure with code that this process ends: the first
// failure it logged since the transfer began (noteFirstFailure), else the
// code's meaning.
std::string causeOf(int code);

// A failure a receiver answered with code, as the sender tells it.
std::string receiverAnswered(unsigned code);

}  // namespace TransferFailure
}  // namespace KestBtrfsReplica
